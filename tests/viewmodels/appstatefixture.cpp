/*
 * Gives tests a local service, a client for it and at most one AppState at a time, with the steps
 * they share: signing in, writing files, creating transfers and reading the service's request log.
 * start() or startService() must succeed first, because makeState() and createTransfers() use the
 * client made there. reset() then brings service, keychain, settings, upload journal and titles
 * back to empty between tests. Coroutines are run to their end with blockOn(), so the helpers can
 * be called like plain functions.
 */
#include "appstatefixture.h"

#include "coroutest.h"
#include "models/l10n.h"
#include "platform/keychainservice.h"
#include "services/chunkprotocol.h"
#include "services/chunkuploader.h"
#include "services/folderarchiver.h"
#include "services/uploadjournal.h"
#include "services/uploadsession.h"

#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>

namespace corvex::test {

namespace {

const QStringList browserSchemes = {QStringLiteral("http"), QStringLiteral("https")};

// The client is held by reference across the suspensions, so it must outlive the task; file and
// token are copied into the coroutine.
QCoro::Task<Transfer> uploadAndCreate(APIClient& client, QUrl file, QString token)
{
    const QList<PreparedUploadItem> items = FolderArchiver::prepareItems({file});
    // The same id has to go to the upload and to the creation of the transfer: it is what links
    // the uploaded files to it.
    const QString sessionId = makeUploadSessionId();
    ChunkUploader uploader(client);
    const QList<UploadedFileResult> files = co_await uploader.upload(items, sessionId, {});
    co_return co_await client.createDesktopTransfer(token, sessionId, files, transferTitle(items), 7, false);
}

} // namespace

void BrowserRecorder::install()
{
    // The slot is given by name, so renaming open() would break this at run time and not at
    // compile time.
    for (const QString& scheme : browserSchemes)
        QDesktopServices::setUrlHandler(scheme, this, "open");
}

void BrowserRecorder::uninstall()
{
    for (const QString& scheme : browserSchemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

AppStateFixture::AppStateFixture() = default;

AppStateFixture::~AppStateFixture()
{
    destroyState();
}

bool AppStateFixture::start()
{
    // A default QSettings takes its file from these two names, so they are set before anything
    // creates one.
    QCoreApplication::setOrganizationName(QStringLiteral("corvex"));
    QCoreApplication::setApplicationName(QStringLiteral("corvex"));
    L10n::installTranslator(QLocale(QLocale::English));
    return startService();
}

bool AppStateFixture::startService()
{
    if (!m_service.start())
        return false;
    // Made after the start, because the address is asked of the running service.
    m_client = std::make_unique<APIClient>(m_service.baseUrl());
    return true;
}

void AppStateFixture::reset()
{
    // The state goes first, so that it cannot write to the service, the keychain or the settings
    // while they are being cleared.
    destroyState();
    m_service.reset();
    KeychainService::clearSession();
    QSettings().clear();
    // Clearing leaves a file behind once the temporary QSettings has written its change, so the
    // file is removed after it. Tests can then check that nothing was written.
    QFile::remove(settingsFilePath());
    UploadJournal().remove();
    m_titles.clear();
}

// Destroys the previous state first, so references from an earlier call dangle afterwards.
AppState& AppStateFixture::makeState()
{
    destroyState();
    m_state = std::make_unique<AppState>(*m_client);
    // In this mode a model that breaks the item model contract fails the running test.
    m_modelTester = std::make_unique<QAbstractItemModelTester>(
        m_state->recentTransfers().transferModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The connection has no receiver object; it ends with the uploads object, which goes with the
    // state before the fixture does.
    QObject::connect(&m_state->uploads(), &Uploads::trayTitleChanged,
                     [this](const std::optional<QString>& title) {
                         m_titles.append(title.value_or(QStringLiteral("<none>")));
                     });
    return *m_state;
}

void AppStateFixture::destroyState()
{
    // The tester watches a model that belongs to the state, so it has to go before it.
    m_modelTester.reset();
    m_state.reset();
}

// The address is percent-encoded so that a + or & stays part of it. An answer without a code gives
// an empty string.
QString AppStateFixture::lastCode(const QString& address)
{
    return m_service
        .getJson(QStringLiteral("/__dev/code?email=") + QString::fromUtf8(QUrl::toPercentEncoding(address)))
        .value(u"code")
        .toString();
}

// False when the code request did not lead to the code step, or when the state is not signed in
// and idle after the code was sent.
bool AppStateFixture::signIn(AppState& state, const QString& address)
{
    state.session().setAuthEmail(address);
    blockOn(state.session().requestOTP());
    if (state.session().authStep() != Session::AuthStep::OtpEntry)
        return false;
    blockOn(state.session().verifyOTP(lastCode(address)));
    return state.session().isAuthenticated() && !state.session().isAuthBusy();
}

bool AppStateFixture::configureUser(const QJsonObject& fields)
{
    QJsonObject body = fields;
    if (!body.contains(u"email"))
        body.insert(QStringLiteral("email"), QString::fromLatin1(email));
    return !m_service.postJson(QStringLiteral("/__dev/user"), body).isEmpty();
}

QUrl AppStateFixture::writeFile(const QString& relativePath, qint64 size)
{
    const QString path = m_files.filePath(relativePath);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write a test file");
    QByteArray block(64 * 1024, 'c');
    // Writes whole blocks and a shorter last one: 100000 bytes become 65536 + 34464. A size of 0
    // leaves an empty file.
    for (qint64 written = 0; written < size; written += block.size())
        file.write(block.constData(), std::min<qint64>(block.size(), size - written));
    return QUrl::fromLocalFile(path);
}

QStringList AppStateFixture::leftoverArchives() const
{
    return QDir(FolderArchiver::uploadsFolderPath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

QList<QJsonObject> AppStateFixture::requestsTo(const QString& path)
{
    QList<QJsonObject> matching;
    for (const QJsonValue& request : m_service.requests()) {
        if (request[u"path"].toString() == path)
            matching.append(request.toObject());
    }
    return matching;
}

QList<QJsonObject> AppStateFixture::chunkRequests(const QString& action)
{
    QList<QJsonObject> matching;
    for (const QJsonObject& request : requestsTo(QLatin1String(chunkprotocol::endpointPath))) {
        if (request[u"fields"][u"action"].toString() == action)
            matching.append(request);
    }
    return matching;
}

QList<Transfer> AppStateFixture::createTransfers(const QString& token, int count)
{
    QList<Transfer> created;
    for (int i = 0; i < count; ++i) {
        const QUrl file = writeFile(QStringLiteral("made/transfer-%1.txt").arg(i), 10 + i);
        // The transfers are created one after another, so the result is oldest first, the reverse
        // of how the list shows them.
        created.append(blockOn(uploadAndCreate(*m_client, file, token)));
    }
    return created;
}

QString AppStateFixture::settingsFilePath() const
{
    return QSettings().fileName();
}

} // namespace corvex::test
