#pragma once

#include <QByteArrayList>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

namespace corvex {

// Corvex on the session bus, the freedesktop way: the first instance owns the app ID and serves
// org.freedesktop.Application there, so that a later `corvex FILE…`, the desktop's launcher ("Open
// with", DBusActivatable) and the bus itself reach the running instance.
class ApplicationService : public QObject
{
    Q_OBJECT

public:
    enum class Role
    {
        primary,   // this instance owns the name and serves the requests
        secondary, // another instance owns it: hand the request over and end
        alone      // no session bus: run on its own
    };

    explicit ApplicationService(QDBusConnection bus = QDBusConnection::sessionBus());

    // Exports the object, then asks for the name (never queued, never replacing its owner).
    Role claim();

    // The running instance's Open with `uris`, or its Activate when there are none. True once it answered.
    bool handOver(const QStringList& uris);
    // The running instance's action `name` (see the actions below) with `parameter`; never starts Corvex.
    // True once it answered.
    bool requestAction(const QString& name, const QVariantList& parameter = {});

    // Actions for `corvex send`, which uploads on its own and then tells the running instance. Copy the
    // link given as the one parameter (a long-lived clipboard owner keeps it on X11 and Wayland after the
    // command ends); reload the recent transfers, which now hold the new one.
    static constexpr QLatin1StringView copyLinkAction{"copy-link"};
    static constexpr QLatin1StringView reloadTransfersAction{"reload-transfers"};

    // The object path of an app ID: "/" and its dots as slashes.
    static QString objectPath();
    // The file URLs among `uris`: absolute file:// URIs on this host; every other URI is left out.
    static QList<QUrl> fileUrls(const QStringList& uris);
    // A command line's arguments as URIs: an argument with a URI scheme ("file:///a", "https://b") as it
    // is, any other as a path made absolute against `workingDirectory`. Paths are bytes, so a name that is
    // not UTF-8 reaches the URI as %XX and still names its file.
    static QStringList argumentUris(const QByteArrayList& arguments, const QByteArray& workingDirectory);

signals:
    void activateRequested();
    // Only file URLs, at least one.
    void openRequested(const QList<QUrl>& urls);
    // Only http and https addresses.
    void copyLinkRequested(const QString& link);
    void reloadTransfersRequested();

private:
    QDBusConnection m_bus;
};

// org.freedesktop.Application on the service's object.
class FreedesktopApplicationAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    explicit FreedesktopApplicationAdaptor(ApplicationService* service);

public slots:
    void Activate(const QVariantMap& platformData);
    void Open(const QStringList& uris, const QVariantMap& platformData);
    // The actions of ApplicationService; a request for any other, or with other parameters, does nothing.
    void ActivateAction(const QString& actionName, const QVariantList& parameter,
                        const QVariantMap& platformData);

private:
    ApplicationService* m_service;
};

} // namespace corvex
