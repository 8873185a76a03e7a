/*
 * Turns calls from QML into actions on an AppState, the local service and the desktop around them.
 * start() has to succeed before a state is made, and calls such as signIn() and refreshTransfers()
 * then act on the fixture's current state. makeState() and makeStartingState() clear what earlier
 * tests left, while restartState() keeps it; all three pass the new state through installState(),
 * which resets the recorded picker requests and opened URLs. snapshot() and transferModel() build
 * their records directly, without the service.
 */
#include "viewsfixture.h"

#include "coroutest.h"
#include "models/l10n.h"
#include "platform/launchatloginmanager.h"
#include "qrcodereader.h"

#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QJsonObject>
#include <QMimeData>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace corvex::test {

namespace {

// The phases that need no further data. "failed" is missing because it carries a message, so
// snapshot() builds it separately; a word not listed here gives a default-constructed phase.
const QHash<QString, UploadPhase> phases = {
    {QStringLiteral("idle"), UploadPhase::idle()},
    {QStringLiteral("preparing"), UploadPhase::preparing()},
    {QStringLiteral("paused"), UploadPhase::paused()},
    {QStringLiteral("uploading"), UploadPhase::uploading()},
    {QStringLiteral("waitingForNetwork"), UploadPhase::waitingForNetwork()},
    {QStringLiteral("assembling"), UploadPhase::assembling()},
    {QStringLiteral("finalizing"), UploadPhase::finalizing()},
};

// XDG_CONFIG_HOME must be set for the run: an unset variable reads as empty, and the path would
// become /autostart.
QString autostartPath()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart");
}

// The values are texts and travel as UTF-8 bytes under their MIME type. The caller owns the result
// and must keep it until the event is handled, since drag events hold only a pointer to it.
std::unique_ptr<QMimeData> mimeData(const QVariantMap& formats)
{
    auto data = std::make_unique<QMimeData>();
    for (auto it = formats.cbegin(); it != formats.cend(); ++it)
        data->setData(it.key(), it.value().toString().toUtf8());
    return data;
}

// Sends a drag event of `type` to `target`'s window at the target's centre; answers the event.
template <typename Event> bool sendDrag(QQuickItem* target, const QVariantMap& formats)
{
    const std::unique_ptr<QMimeData> data = mimeData(formats);
    // The window expects scene coordinates: an item of 100 by 40 at (10, 20) is hit at (60, 40).
    const QPoint centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    // Offers copy, move and link together, so that copying is the target's choice and not the only
    // action left.
    Event event(centre, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, data.get(), Qt::LeftButton,
                Qt::NoModifier);
    QCoreApplication::sendEvent(target->window(), &event);
    // Delivery is synchronous, so the verdict is already in the event. A target that accepts the
    // drag as a move or a link answers false here.
    return event.isAccepted() && event.dropAction() == Qt::CopyAction;
}

} // namespace

ViewsFixture::ViewsFixture(QObject* parent) : QObject(parent)
{
    m_browser.install();
}

ViewsFixture::~ViewsFixture()
{
    m_browser.uninstall();
}

bool ViewsFixture::start()
{
    return m_fixture.startService();
}

AppState& ViewsFixture::installState(AppState& state)
{
    // QML takes ownership of a parentless object returned by an invokable method and may collect
    // it. This keeps the state with the fixture.
    QQmlEngine::setObjectOwnership(&state, QQmlEngine::CppOwnership);
    m_filePickerRequests = 0;
    m_browser.opened.clear();
    // The connection ends with the state, so nothing has to be disconnected when the next one is
    // made.
    connect(&state, &AppState::filePickerRequested, this, [this] { ++m_filePickerRequests; });
    return state;
}

AppState* ViewsFixture::makeStartingState()
{
    // Comes first: a file left by refuseAutostart(true) would still stand where the autostart
    // folder belongs when launch at login is turned off.
    refuseAutostart(false);
    LaunchAtLoginManager::setEnabled(false);
    m_fixture.reset();
    QGuiApplication::clipboard()->clear();
    return &installState(m_fixture.makeState());
}

AppState* ViewsFixture::makeState()
{
    AppState* state = makeStartingState();
    // Returns only when the start-up has finished, so a test sees none of its intermediate steps.
    blockOn(state->bootstrap());
    return state;
}

AppState* ViewsFixture::restartState()
{
    // No reset here, which is the whole difference from makeStartingState(): the new state finds
    // what the previous one stored.
    return &installState(m_fixture.makeState());
}

void ViewsFixture::startBootstrap()
{
    m_fixture.state().bootstrap();
}

bool ViewsFixture::signIn()
{
    return m_fixture.signIn(m_fixture.state());
}

bool ViewsFixture::configureUser(const QVariantMap& fields)
{
    return m_fixture.configureUser(QJsonObject::fromVariantMap(fields));
}

QVariantList ViewsFixture::createTransfers(int count)
{
    // Signs in on the service directly to get a token, apart from the state's own session. A list
    // already loaded does not show the new transfers until refreshTransfers().
    const QString token = m_fixture.service().signIn(QString::fromLatin1(AppStateFixture::email));
    QVariantList ids;
    for (const Transfer& transfer : m_fixture.createTransfers(token, count))
        ids.append(transfer.id);
    return ids;
}

bool ViewsFixture::expireTransfer(qint64 id)
{
    // A reply without "success" reads as undefined and so answers false.
    return m_fixture.service()
        .postJson(QStringLiteral("/__dev/expire"), {{QStringLiteral("id"), id}})
        .value(QStringLiteral("success"))
        .toBool();
}

void ViewsFixture::refreshTransfers()
{
    blockOn(m_fixture.state().recentTransfers().loadTransfers(true, std::nullopt));
}

bool ViewsFixture::addFault(const QVariantMap& fault)
{
    return m_fixture.service().addFault(QJsonObject::fromVariantMap(fault));
}

int ViewsFixture::requestCount(const QString& path, const QString& action)
{
    // With an action given, chunk requests are counted and `path` is ignored.
    return int(action.isEmpty() ? m_fixture.requestsTo(path).size() : m_fixture.chunkRequests(action).size());
}

QUrl ViewsFixture::writeFile(const QString& relativePath, qint64 size)
{
    return m_fixture.writeFile(relativePath, size);
}

QString ViewsFixture::readQrCode(QQuickItem* item) const
{
    if (!item || !item->window())
        return {};
    const QImage frame = item->window()->grabWindow();
    const qreal ratio = frame.devicePixelRatio();
    // The item's area is in logical units, the grabbed frame in device pixels. At a ratio of 2, a
    // code of 100 by 100 at (10, 10) is cut out as 200 by 200 at (20, 20); the aligned rectangle
    // rounds outwards, so no edge is lost.
    const QRectF area = item->mapRectToScene(item->boundingRect());
    return test::readQrCode(frame.copy(QRectF(area.topLeft() * ratio, area.size() * ratio).toAlignedRect()));
}

QString ViewsFixture::clipboardText() const
{
    return QGuiApplication::clipboard()->text();
}

void ViewsFixture::setClipboardText(const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
}

QStringList ViewsFixture::openedUrls() const
{
    QStringList urls;
    for (const QUrl& url : m_browser.opened)
        urls.append(url.toString());
    return urls;
}

QVariant ViewsFixture::snapshot(const QVariantMap& fields) const
{
    const QString phase = fields.value(QStringLiteral("phase")).toString();
    // Keys left out of `fields` become empty text, 0 or false, so a test names only what it is
    // about.
    return QVariant::fromValue(UploadProgressSnapshot{
        .phase = phase == u"failed" ? UploadPhase::failed(fields.value(QStringLiteral("message")).toString())
                                    : phases.value(phase),
        .currentFileName = fields.value(QStringLiteral("currentFileName")).toString(),
        .currentFileIndex = fields.value(QStringLiteral("currentFileIndex")).toLongLong(),
        .totalFiles = fields.value(QStringLiteral("totalFiles")).toLongLong(),
        .bytesUploaded = fields.value(QStringLiteral("bytesUploaded")).toLongLong(),
        .totalBytes = fields.value(QStringLiteral("totalBytes")).toLongLong(),
        .fractionCompleted = fields.value(QStringLiteral("fractionCompleted")).toDouble(),
        .speedBytesPerSecond = fields.value(QStringLiteral("speedBytesPerSecond")).toDouble(),
        .canRetry = fields.value(QStringLiteral("canRetry")).toBool(),
    });
}

TransferListModel* ViewsFixture::transferModel(const QStringList& titles, const QVariantMap& marks)
{
    const QVariantList expired = marks.value(QStringLiteral("expired")).toList();
    // A mark that is absent becomes no id at all, not the id 0.
    const auto idOf = [&](const QString& mark) {
        const QVariant id = marks.value(mark);
        return id.isValid() ? std::optional<qint64>(id.toLongLong()) : std::nullopt;
    };
    QList<Transfer> transfers;
    for (qsizetype i = 0; i < titles.size(); ++i) {
        const qint64 id = i + 1;
        // The id drives the record: the third title gets slug3, 4500 bytes, creation on 2024-03-03
        // and expiry on 2024-03-13. The dates have room for one digit, so ids 1 to 9 give valid
        // days.
        transfers.append(Transfer{
            .id = id,
            .slug = QStringLiteral("slug%1").arg(id),
            .title = titles.at(i),
            .downloadUrl = QStringLiteral("https://example.com/d/slug%1").arg(id),
            .filesCount = 1,
            .totalSize = 1500 * id,
            .maxDownloads = 100,
            .retentionDays = 7,
            .status = expired.contains(id) ? QStringLiteral("expired") : QStringLiteral("active"),
            .isExpired = expired.contains(id),
            .createdAt = QStringLiteral("2024-03-0%1T10:00:00Z").arg(id),
            .expiresAt = QStringLiteral("2024-03-1%1T10:00:00Z").arg(id),
        });
    }
    // Destroys the model of the previous call, so a view must no longer use that one.
    m_records = std::make_unique<TransferListModel>();
    QQmlEngine::setObjectOwnership(m_records.get(), QQmlEngine::CppOwnership);
    m_records->setTransfers(transfers);
    m_records->setCopiedTransferId(idOf(QStringLiteral("copied")));
    m_records->setRevokingTransferId(idOf(QStringLiteral("revoking")));
    return m_records.get();
}

void ViewsFixture::setLanguage(QQuickItem* item, const QString& language)
{
    const QLocale locale(language);
    QLocale::setDefault(locale);
    L10n::installTranslator(locale);
    // Comes last, because it evaluates the translated bindings again, and they must find the new
    // default locale and translator. Both belong to the whole process and last until they are set
    // again.
    qmlEngine(item)->retranslate();
}

bool ViewsFixture::dragEnter(QQuickItem* target, const QVariantMap& formats)
{
    return sendDrag<QDragEnterEvent>(target, formats);
}

void ViewsFixture::dragLeave(QQuickItem* target)
{
    QDragLeaveEvent event;
    QCoreApplication::sendEvent(target->window(), &event);
}

bool ViewsFixture::drop(QQuickItem* target, const QVariantMap& formats)
{
    // Qt Quick gives a drop to the items that took the drag when it entered, so dragEnter() has to
    // come first.
    return sendDrag<QDropEvent>(target, formats);
}

void ViewsFixture::refuseAutostart(bool refuse)
{
    const QString path = autostartPath();
    if (!refuse) {
        // Removes only the blocking file; a real autostart folder is left as it is.
        if (QFileInfo(path).isFile())
            QFile::remove(path);
        return;
    }
    // A plain file in the folder's place makes creating the folder fail. The folder has to go
    // first, with its entries, and its parent has to exist, or the file could not be written.
    QDir(path).removeRecursively();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Stops the whole run, since a test of the refusal means nothing when the folder can still be
    // created.
    if (!file.open(QIODevice::WriteOnly) || file.write("not a folder") < 0)
        qFatal("cannot block the autostart folder");
}

bool ViewsFixture::launchAtLoginEnabled() const
{
    return LaunchAtLoginManager::isEnabled();
}

} // namespace corvex::test
