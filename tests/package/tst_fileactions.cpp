// The "Send with Corvex" entries of the file managers' context menus (src/resources/actions): each says
// what its file manager needs to offer it for files and folders, and its command, expanded as that file
// manager expands it, hands a file and a folder over to the running Corvex, which uploads them.

#include "corvexprocess.h"
#include "localservice.h"
#include "platform/keychainservice.h"
#include "watchdog.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace corvex;
using namespace corvex::test;

namespace {

// group → key → value, as a desktop-entry style key file holds them.
using KeyFile = QHash<QString, QHash<QString, QString>>;
// "Group/Key" → value.
using Entries = QMap<QString, QString>;

KeyFile readKeyFile(const QString& path)
{
    KeyFile groups;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return groups;
    QString group;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            group = line.mid(1, line.size() - 2);
            groups[group];
        } else if (const qsizetype equals = line.indexOf(u'='); equals > 0) {
            groups[group].insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
        }
    }
    return groups;
}

QString actionFile(const QString& name)
{
    return QStringLiteral(CORVEX_ACTIONS_DIR "/") + name;
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

class TestFileActions : public QObject
{
    Q_OBJECT

    LocalService m_service;
    QTemporaryDir m_files;
    std::unique_ptr<CorvexProcess> m_running;

    void addActionRows()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("labelGroup");
        QTest::addColumn<QString>("execGroup");
        QTest::addColumn<Entries>("entries");
        // Dolphin (KIO service menu): all/all is every file and every folder.
        QTest::newRow("Dolphin") << u"com.driftbay.Corvex.servicemenu.desktop"_qs << u"Desktop Action send"_qs
                                 << u"Desktop Action send"_qs
                                 << Entries{
                                        {u"Desktop Entry/Type"_qs, u"Service"_qs},
                                        {u"Desktop Entry/X-KDE-ServiceTypes"_qs, u"KonqPopupMenu/Plugin"_qs},
                                        {u"Desktop Entry/MimeType"_qs, u"all/all;"_qs},
                                        {u"Desktop Entry/Actions"_qs, u"send;"_qs},
                                        {u"Desktop Action send/Icon"_qs, u"com.driftbay.Corvex"_qs}};
        // Nemo: "any" extension takes folders too; the entry is hidden where corvex is not installed.
        QTest::newRow("Nemo") << u"com.driftbay.Corvex.nemo_action"_qs << u"Nemo Action"_qs
                              << u"Nemo Action"_qs
                              << Entries{{u"Nemo Action/Selection"_qs, u"notnone"_qs},
                                         {u"Nemo Action/Extensions"_qs, u"any;"_qs},
                                         {u"Nemo Action/Dependencies"_qs, u"corvex;"_qs},
                                         {u"Nemo Action/Icon-Name"_qs, u"com.driftbay.Corvex"_qs}};
        // Caja, PCManFM-Qt and libfm (pcmanfm): the file-manager actions format, one profile.
        QTest::newRow("file-manager actions")
            << u"com.driftbay.Corvex.desktop"_qs << u"Desktop Entry"_qs << u"X-Action-Profile send"_qs
            << Entries{{u"Desktop Entry/Type"_qs, u"Action"_qs},
                       {u"Desktop Entry/Profiles"_qs, u"send;"_qs},
                       {u"Desktop Entry/Icon"_qs, u"com.driftbay.Corvex"_qs},
                       {u"X-Action-Profile send/MimeTypes"_qs, u"all/all;"_qs}};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_files.isValid());
        QVERIFY(m_service.start());
        KeychainService::saveSessionToken(m_service.signIn(QStringLiteral("ann@example.com")),
                                          QStringLiteral("ann@example.com"));
        QVERIFY(KeychainService::loadSessionToken());
        m_running = std::make_unique<CorvexProcess>(m_service.baseUrl());
        QVERIFY(m_running->start());
        QVERIFY(waitForBusName(QStringLiteral("com.driftbay.Corvex")));
    }

    void cleanupTestCase()
    {
        if (m_running)
            QVERIFY(m_running->stop());
    }

    void declaresTheEntryForFilesAndFolders_data() { addActionRows(); }
    void declaresTheEntryForFilesAndFolders()
    {
        QFETCH(QString, file);
        QFETCH(QString, labelGroup);
        QFETCH(QString, execGroup);
        QFETCH(Entries, entries);
        const KeyFile keys = readKeyFile(actionFile(file));
        QVERIFY2(!keys.isEmpty(), qPrintable(actionFile(file)));
        for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry) {
            const QString group = entry.key().section(u'/', 0, 0);
            const QString key = entry.key().section(u'/', 1);
            QVERIFY2(keys.value(group).contains(key), qPrintable(u"no %1 in [%2]"_qs.arg(key, group)));
            QCOMPARE(keys.value(group).value(key), entry.value());
        }
        // Found on PATH, so that the same file serves /usr and /usr/local.
        QCOMPARE(QProcess::splitCommand(keys.value(execGroup).value(u"Exec"_qs)).value(0), u"corvex"_qs);
        // The label, in English and in the app's other languages.
        QCOMPARE(keys.value(labelGroup).value(u"Name"_qs), u"Send with Corvex"_qs);
        for (const QString& language : {u"de"_qs, u"es"_qs, u"fr"_qs}) {
            QVERIFY2(keys.value(labelGroup).contains(u"Name[%1]"_qs.arg(language)),
                     qPrintable(u"no Name[%1] in %2"_qs.arg(language, file)));
        }
    }

    void commandHandsOverAFileAndAFolder_data() { addActionRows(); }
    void commandHandsOverAFileAndAFolder()
    {
        QFETCH(QString, file);
        QFETCH(QString, execGroup);
        const Watchdog watchdog(std::chrono::seconds(120));
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
        const QString folder = m_files.filePath(u"selected in "_qs + tag);
        const QString report = folder + u"/report of "_qs + tag + u".txt"_qs;
        const QString photos = folder + u"/photos of "_qs + tag;
        QVERIFY(writeFile(report, QByteArray(4000, 'r')));
        QVERIFY(writeFile(photos + u"/beach.jpg"_qs, QByteArray(3000, 'b')));

        // The file manager replaces the field code with the selection: paths (%F) or file URIs (%U).
        QStringList command =
            QProcess::splitCommand(readKeyFile(actionFile(file)).value(execGroup).value(u"Exec"_qs));
        QVERIFY(!command.isEmpty());
        command.removeFirst();
        QStringList arguments;
        for (const QString& word : std::as_const(command)) {
            if (word == u"%F")
                arguments << report << photos;
            else if (word == u"%U")
                arguments << QUrl::fromLocalFile(report).toString(QUrl::FullyEncoded)
                          << QUrl::fromLocalFile(photos).toString(QUrl::FullyEncoded);
            else
                QVERIFY2(!word.startsWith(u'%'), qPrintable(u"a field code for one file: "_qs + word));
        }
        QCOMPARE(arguments.size(), 2);

        const int transfersBefore = m_service.createdTransfers();
        // Started in another folder, as a file manager starts it.
        QCOMPARE(CorvexProcess().run(arguments, QDir::rootPath()), 0);
        QTRY_VERIFY_WITH_TIMEOUT(m_service.createdTransfers() == transfersBefore + 1, 60000);
        // The folder is zipped on the way.
        const QString reportName = u"report of "_qs + tag + u".txt"_qs;
        const QString archiveName = u"photos of "_qs + tag + u".zip"_qs;
        QTRY_VERIFY_WITH_TIMEOUT(m_service.uploadedFileNames().contains(reportName) &&
                                     m_service.uploadedFileNames().contains(archiveName),
                                 60000);
        QCOMPARE(m_running->process().state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestFileActions)
#include "tst_fileactions.moc"
