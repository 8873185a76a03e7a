/*
 * Checks that starting at login is switched by writing and removing an autostart entry, and that
 * the state is read back from that file. init() points XDG_CONFIG_HOME and HOME into a new
 * temporary folder before each test and data row, which has to happen before the first call so
 * that the real user's settings are left alone. Tests either let setEnabled() write the entry or
 * plant one with writeFile(), then look at isEnabled() and the file's contents. The last table
 * checks the quoting of the Exec value by itself.
 */
#include "platform/desktopentry.h"
#include "platform/launchatloginmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace corvex;

namespace {

// A file that is missing or cannot be opened reads as empty, the same as an empty file.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, since init() sets paths without creating them, and replaces an
// existing file. A short write counts as failure.
bool writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

} // namespace

// Each case runs with its own XDG_CONFIG_HOME (with spaces in its path) and HOME.
class TestLaunchAtLoginManager : public QObject
{
    Q_OBJECT

    QTemporaryDir* m_root = nullptr;
    QString m_configHome;
    QString m_entry;

private slots:
    void init()
    {
        m_root = new QTemporaryDir();
        QVERIFY(m_root->isValid());
        m_configHome = m_root->filePath(QStringLiteral("config home/with spaces"));
        m_entry = m_configHome + QStringLiteral("/autostart/com.driftbay.Corvex.desktop");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configHome));
        qputenv("HOME", QFile::encodeName(m_root->filePath(QStringLiteral("home"))));
    }
    void cleanup() { delete m_root; }

    void turnsOnAndOff()
    {
        QVERIFY(!LaunchAtLoginManager::isEnabled());
        // setEnabled() returns the state now in force, not whether it succeeded: turning off
        // successfully gives false.
        QCOMPARE(LaunchAtLoginManager::setEnabled(true), true);
        QVERIFY(LaunchAtLoginManager::isEnabled());

        const QByteArray entry = readFile(m_entry);
        QVERIFY(entry.startsWith("[Desktop Entry]\n"));
        QCOMPARE(desktopentry::value(entry, QStringLiteral("Type")), u"Application");
        // The switch follows the closing quote of the program path, so it is an argument of its
        // own.
        QCOMPARE(desktopentry::value(entry, QStringLiteral("Exec")),
                 desktopentry::execValue(QCoreApplication::applicationFilePath()) +
                     QStringLiteral(" --autostart"));
        QCOMPARE(desktopentry::value(entry, QStringLiteral("Icon")), u"com.driftbay.Corvex");
        QCOMPARE(desktopentry::value(entry, QStringLiteral("X-GNOME-Autostart-enabled")), u"true");
        // Nothing is left behind by the atomic write.
        QCOMPARE(QDir(QFileInfo(m_entry).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("com.driftbay.Corvex.desktop")});

        QCOMPARE(LaunchAtLoginManager::setEnabled(false), false);
        QVERIFY(!LaunchAtLoginManager::isEnabled());
        QVERIFY(!QFileInfo::exists(m_entry));
    }

    void stateAlreadyInForceTouchesNothing()
    {
        // Off: no folder is even created.
        QCOMPARE(LaunchAtLoginManager::setEnabled(false), false);
        // init() only composes this path, so a folder found here would have been made by the call.
        QVERIFY(!QFileInfo::exists(m_configHome));

        // On: an entry the user edited stays as it is.
        const QByteArray edited = "[Desktop Entry]\nType=Application\nExec=corvex --edited-by-user\n";
        QVERIFY(writeFile(m_entry, edited));
        QCOMPARE(LaunchAtLoginManager::setEnabled(true), true);
        QCOMPARE(readFile(m_entry), edited);
    }

    void readsTheDesktopsSwitches_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("plain") << QByteArray("[Desktop Entry]\nType=Application\nExec=corvex\n") << true;
        QTest::newRow("hidden") << QByteArray("[Desktop Entry]\nExec=corvex\nHidden=true\n") << false;
        QTest::newRow("hidden false") << QByteArray("[Desktop Entry]\nExec=corvex\nHidden=false\n") << true;
        QTest::newRow("gnome disabled")
            << QByteArray("[Desktop Entry]\nExec=corvex\nX-GNOME-Autostart-enabled=false\n") << false;
        QTest::newRow("spaces around =")
            << QByteArray("[Desktop Entry]\nExec = corvex\nHidden = true\n") << false;
        // Hidden matters only in the [Desktop Entry] group; here it belongs to an action, so the
        // entry is still on.
        QTest::newRow("hidden in another group")
            << QByteArray("[Desktop Entry]\nExec=corvex\n[Desktop Action x]\nHidden=true\n") << true;
        QTest::newRow("no Exec") << QByteArray("[Desktop Entry]\nType=Application\n") << false;
        // Without the group header the Exec line belongs to no entry.
        QTest::newRow("not a desktop entry") << QByteArray("Exec=corvex\n") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void readsTheDesktopsSwitches()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, enabled);
        QVERIFY(writeFile(m_entry, entry));
        QCOMPARE(LaunchAtLoginManager::isEnabled(), enabled);
    }

    void switchedOffEntryIsRewrittenWhenTurnedOn()
    {
        QVERIFY(writeFile(m_entry, "[Desktop Entry]\nExec=corvex\nHidden=true\n"));
        QCOMPARE(LaunchAtLoginManager::setEnabled(true), true);
        // An entry that is present but hidden reads as off, so turning on has to write it again,
        // this time without a Hidden value.
        QCOMPARE(desktopentry::value(readFile(m_entry), QStringLiteral("Hidden")), QString());
    }

    void refusedWriteReadsBackOff()
    {
        // The autostart folder's place is taken by a regular file, so it cannot be created; unlike a
        // read-only folder this also refuses root, which the test runs as in CI.
        QVERIFY(writeFile(m_configHome + QStringLiteral("/autostart"), "not a folder"));
        QCOMPARE(LaunchAtLoginManager::setEnabled(true), false);
        QVERIFY(!LaunchAtLoginManager::isEnabled());
    }

    void relativeConfigHomeFallsBackToHome()
    {
        // The XDG base directory rules have relative paths ignored, so .config below HOME applies.
        // This overrides the value from init(), which sets it afresh for the next test.
        qputenv("XDG_CONFIG_HOME", "relative/config");
        QCOMPARE(LaunchAtLoginManager::setEnabled(true), true);
        QVERIFY(QFileInfo::exists(
            m_root->filePath(QStringLiteral("home/.config/autostart/com.driftbay.Corvex.desktop"))));
        QVERIFY(!QFileInfo::exists(QStringLiteral("relative/config")));
    }

    void execIsQuoted_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << QStringLiteral("/usr/bin/corvex") << QStringLiteral("\"/usr/bin/corvex\"");
        QTest::newRow("spaces") << QStringLiteral("/opt/My Apps/corvex")
                                << QStringLiteral("\"/opt/My Apps/corvex\"");
        // Two layers of escaping apply. Quoting the argument puts a backslash before the quote,
        // the $ and the backtick; the string rules of desktop files then double that backslash. So
        // $HOME becomes \$HOME and ends up in the file as \\$HOME.
        QTest::newRow("quote dollar backtick") << QStringLiteral("/a\"b$HOME`id`/corvex")
                                               << QStringLiteral("\"/a\\\\\"b\\\\$HOME\\\\`id\\\\`/corvex\"");
        // Both layers act on the backslash itself: one becomes two by quoting and four by string
        // escaping.
        QTest::newRow("backslash") << QStringLiteral("/a\\b/corvex")
                                   << QStringLiteral("\"/a\\\\\\\\b/corvex\"");
        // A single % would start a field code, here %u, so it is doubled.
        QTest::newRow("percent") << QStringLiteral("/100%u/corvex") << QStringLiteral("\"/100%%u/corvex\"");
        // Quoting leaves these two alone and only the string layer replaces them, so each becomes
        // a single backslash and a letter.
        QTest::newRow("newline and tab")
            << QStringLiteral("/a\nb\tc/corvex") << QStringLiteral("\"/a\\nb\\tc/corvex\"");
        QTest::newRow("non-ascii") << QStringLiteral("/home/zoë/Programme/corvex")
                                   << QStringLiteral("\"/home/zoë/Programme/corvex\"");
    }
    void execIsQuoted()
    {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        QCOMPARE(desktopentry::execValue(program), exec);
    }
};

QTEST_GUILESS_MAIN(TestLaunchAtLoginManager)
#include "tst_launchatloginmanager.moc"
