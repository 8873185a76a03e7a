#include "applicationservice.h"

#include "platform/appidentity.h"
#include "services/localpath.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QRegularExpression>

namespace corvex {

namespace {

const QString interfaceName = QStringLiteral("org.freedesktop.Application");

// The D-Bus default of 25 s would keep a second `corvex` waiting long on a hung first one.
constexpr int handOverTimeoutMs = 10000;

} // namespace

ApplicationService::ApplicationService(QDBusConnection bus) : m_bus(std::move(bus))
{
    new FreedesktopApplicationAdaptor(this);
}

QString ApplicationService::objectPath()
{
    return u'/' + QString(appId).replace(u'.', u'/');
}

ApplicationService::Role ApplicationService::claim()
{
    if (!m_bus.isConnected())
        return Role::alone;
    // The object first: whoever sees the name may call it at once.
    if (!m_bus.registerObject(objectPath(), this))
        return Role::alone;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        m_bus.interface()->registerService(appId, QDBusConnectionInterface::DontQueueService,
                                           QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        m_bus.unregisterObject(objectPath());
        return Role::alone;
    }
    if (reply.value() == QDBusConnectionInterface::ServiceRegistered)
        return Role::primary;
    m_bus.unregisterObject(objectPath());
    return Role::secondary;
}

bool ApplicationService::handOver(const QStringList& uris)
{
    QDBusMessage call;
    if (uris.isEmpty()) {
        call = QDBusMessage::createMethodCall(appId, objectPath(), interfaceName, QStringLiteral("Activate"));
        call << QVariantMap();
    } else {
        call = QDBusMessage::createMethodCall(appId, objectPath(), interfaceName, QStringLiteral("Open"));
        call << uris << QVariantMap();
    }
    return m_bus.call(call, QDBus::Block, handOverTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

bool ApplicationService::requestAction(const QString& name, const QVariantList& parameter)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(appId, objectPath(), interfaceName, QStringLiteral("ActivateAction"));
    call << name << parameter << QVariantMap();
    // Activation would start a tray app only to be told about a transfer it never saw.
    call.setAutoStartService(false);
    return m_bus.call(call, QDBus::Block, handOverTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

QList<QUrl> ApplicationService::fileUrls(const QStringList& uris)
{
    QList<QUrl> urls;
    for (const QString& uri : uris) {
        // Through the path's bytes: a name that is not UTF-8 comes as %XX and must name that same file.
        const QByteArray path = localpath::fromURL(QUrl(uri, QUrl::TolerantMode));
        if (path.startsWith('/'))
            urls.append(localpath::toURL(path));
    }
    return urls;
}

QStringList ApplicationService::argumentUris(const QByteArrayList& arguments,
                                             const QByteArray& workingDirectory)
{
    static const QRegularExpression withScheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    QStringList uris;
    for (const QByteArray& argument : arguments) {
        const QString text = QString::fromUtf8(argument);
        if (withScheme.match(text).hasMatch()) {
            uris.append(text);
        } else {
            const QByteArray path = argument.startsWith('/') ? argument : workingDirectory + '/' + argument;
            uris.append(localpath::toURL(localpath::standardized(path)).toString(QUrl::FullyEncoded));
        }
    }
    return uris;
}

FreedesktopApplicationAdaptor::FreedesktopApplicationAdaptor(ApplicationService* service)
    : QDBusAbstractAdaptor(service), m_service(service)
{}

void FreedesktopApplicationAdaptor::Activate(const QVariantMap&)
{
    emit m_service->activateRequested();
}

void FreedesktopApplicationAdaptor::Open(const QStringList& uris, const QVariantMap&)
{
    const QList<QUrl> urls = ApplicationService::fileUrls(uris);
    if (!urls.isEmpty())
        emit m_service->openRequested(urls);
}

void FreedesktopApplicationAdaptor::ActivateAction(const QString& actionName, const QVariantList& parameter,
                                                   const QVariantMap&)
{
    if (actionName == ApplicationService::reloadTransfersAction && parameter.isEmpty()) {
        emit m_service->reloadTransfersRequested();
    } else if (actionName == ApplicationService::copyLinkAction && parameter.size() == 1) {
        // Any program of the session may call: only a web address reaches the clipboard, not arbitrary
        // text passed off as Corvex's link.
        const QUrl link(parameter.first().toString(), QUrl::StrictMode);
        const bool web = link.scheme() == u"http" || link.scheme() == u"https";
        if (link.isValid() && web && !link.host().isEmpty())
            emit m_service->copyLinkRequested(link.toString(QUrl::FullyEncoded));
    }
}

} // namespace corvex
