/*
 * Serves a QMenu to a tray host over D-Bus in the dbusmenu format. Id 0 is the menu itself and id
 * n its nth action, so every answer is read from the live menu through action() and properties(),
 * with no copy to keep in step. The revision is the state that ties calls together: a changed
 * action raises it and GetLayout returns it. Clicks come back through Event, which triggers the
 * action once control has returned to the event loop.
 */
#include "dbusmenuexporter.h"

#include <QAction>
#include <QDBusMetaType>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>

namespace corvex {

namespace {

using Shortcut = QList<QStringList>;

// The shortcut as dbusmenu spells it: each key of the sequence as its modifiers' names and the key's.
Shortcut shortcutKeys(const QKeySequence& sequence)
{
    Shortcut keys;
    for (int i = 0; i < sequence.count(); ++i) {
        // A sequence can hold several chords: Ctrl+K, Ctrl+C becomes
        // [["Control","K"],["Control","C"]].
        const QKeyCombination combination = sequence[i];
        const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
        QStringList names;
        if (modifiers & Qt::MetaModifier)
            names << QStringLiteral("Super");
        if (modifiers & Qt::ControlModifier)
            names << QStringLiteral("Control");
        if (modifiers & Qt::AltModifier)
            names << QStringLiteral("Alt");
        if (modifiers & Qt::ShiftModifier)
            names << QStringLiteral("Shift");
        // Built from the key alone, so the modifiers already listed are not named twice; the
        // portable form does not change with the user's language.
        names << QKeySequence(combination.key()).toString(QKeySequence::PortableText);
        keys << names;
    }
    return keys;
}

// dbusmenu marks the mnemonic with an underscore where Qt has an ampersand.
QString dbusMenuLabel(const QString& text)
{
    QString label;
    // The doubled ampersand has to be tested before the single one, and ++i steps over its second
    // half. "&Open a_b && c" becomes "_Open a__b & c".
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'_')
            label += QStringLiteral("__");
        else if (text[i] == u'&' && i + 1 < text.size() && text[i + 1] == u'&')
            label += text[++i];
        else
            label += text[i] == u'&' ? QChar(u'_') : text[i];
    }
    return label;
}

} // namespace

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayoutItem& item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    // Children travel as variants because a D-Bus signature cannot contain itself. The element
    // type is named up front so that an item without children still writes a correctly typed empty
    // array.
    argument.beginArray(qMetaTypeId<QDBusVariant>());
    for (const DBusMenuLayoutItem& child : item.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

// Hosts send no layouts; QtDBus needs the reading side to register the type.
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayoutItem& item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        // Each child comes wrapped in a variant; the cast calls this operator again for the level
        // below.
        QDBusVariant child;
        argument >> child;
        item.children.append(qdbus_cast<DBusMenuLayoutItem>(child.variant()));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemProperties& item)
{
    argument.beginStructure();
    // The order of the fields is the wire format: the reading operator below must keep the same
    // one.
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemProperties& item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event)
{
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event)
{
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

// The menu must hold its actions by now, since only those present here are watched for changes.
// Each change announces parent 0, which makes the host fetch the whole layout again.
DBusMenuExporter::DBusMenuExporter(QMenu* menu, QObject* parent) : QObject(parent), m_menu(menu)
{
    // QtDBus can marshal these types only once they are registered, and a list needs its own
    // registration beside its element's.
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<DBusMenuLayoutItem>();
    qDBusRegisterMetaType<DBusMenuItemProperties>();
    qDBusRegisterMetaType<QList<DBusMenuItemProperties>>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<QList<DBusMenuEvent>>();
    // Hosts cache the layout; a changed item (its text, whether it is enabled) must reach them.
    for (QAction* item : menu->actions())
        connect(item, &QAction::changed, this, [this] { emit LayoutUpdated(++m_revision, 0); });
}

QString DBusMenuExporter::textDirection() const
{
    return QGuiApplication::isRightToLeft() ? QStringLiteral("rtl") : QStringLiteral("ltr");
}

QAction* DBusMenuExporter::action(int id) const
{
    // value() gives null outside the list, so id 0 (index -1), negative ids and ids past the last
    // action need no check of their own. Ids are positions: inserting or removing an action
    // renumbers those after it.
    return m_menu ? m_menu->actions().value(id - 1) : nullptr;
}

QVariantMap DBusMenuExporter::properties(int id, const QStringList& names) const
{
    // An unknown id leaves this empty. "enabled" and "visible" are sent only when false, because
    // dbusmenu takes both as true when absent.
    QVariantMap found;
    if (id == 0) {
        found.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    } else if (const QAction* item = action(id)) {
        if (item->isSeparator()) {
            found.insert(QStringLiteral("type"), QStringLiteral("separator"));
        } else {
            found.insert(QStringLiteral("label"), dbusMenuLabel(item->text()));
            if (!item->shortcut().isEmpty())
                found.insert(QStringLiteral("shortcut"), QVariant::fromValue(shortcutKeys(item->shortcut())));
        }
        if (!item->isEnabled())
            found.insert(QStringLiteral("enabled"), false);
        if (!item->isVisible())
            found.insert(QStringLiteral("visible"), false);
    }
    // An empty list of names asks for every property.
    if (!names.isEmpty()) {
        // erase() returns the following entry, so the loop advances in either case.
        for (auto it = found.begin(); it != found.end();)
            it = names.contains(it.key()) ? std::next(it) : found.erase(it);
    }
    return found;
}

uint DBusMenuExporter::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                 DBusMenuLayoutItem& layout) const
{
    // The menu is exported one level deep: a depth of 0 gives the root alone, while 1, 2 or -1 (no
    // limit) all give the root with its items.
    layout = {.id = parentId, .properties = properties(parentId, propertyNames), .children = {}};
    if (parentId == 0 && recursionDepth != 0 && m_menu) {
        for (int id = 1; id <= m_menu->actions().size(); ++id)
            layout.children.append({.id = id, .properties = properties(id, propertyNames), .children = {}});
    }
    return m_revision;
}

QList<DBusMenuItemProperties> DBusMenuExporter::GetGroupProperties(const QList<int>& ids,
                                                                   const QStringList& propertyNames) const
{
    QList<DBusMenuItemProperties> found;
    for (int id : ids)
        found.append({.id = id, .properties = properties(id, propertyNames)});
    return found;
}

QDBusVariant DBusMenuExporter::GetProperty(int id, const QString& name) const
{
    return QDBusVariant(properties(id, {name}).value(name));
}

void DBusMenuExporter::Event(int id, const QString& eventId, const QDBusVariant&, uint)
{
    // The root and unknown ids find no action, and events other than a click, such as hovering,
    // are ignored. The queued call belongs to the action, so it is dropped if the action is
    // destroyed first.
    QAction* item = action(id);
    if (!item || eventId != u"clicked")
        return;
    // After the answer: an item may quit, or open a window that runs its own loop.
    QMetaObject::invokeMethod(item, &QAction::trigger, Qt::QueuedConnection);
}

QList<int> DBusMenuExporter::EventGroup(const QList<DBusMenuEvent>& events)
{
    // An unknown id does not stop the batch: the other events still run, and only the ids without
    // an action are returned.
    QList<int> unknown;
    for (const DBusMenuEvent& event : events) {
        if (action(event.id))
            Event(event.id, event.eventId, event.data, event.timestamp);
        else
            unknown.append(event.id);
    }
    return unknown;
}

bool DBusMenuExporter::AboutToShow(int id)
{
    // What QMenu tells when it opens, for whoever prepares for it.
    if (id == 0 && m_menu)
        emit m_menu->aboutToShow();
    // False tells the host that it need not fetch the layout again; an action changed by a
    // listener just now is announced through LayoutUpdated.
    return false;
}

QList<int> DBusMenuExporter::AboutToShowGroup(const QList<int>& ids, QList<int>&)
{
    for (int id : ids)
        AboutToShow(id);
    return {};
}

} // namespace corvex
