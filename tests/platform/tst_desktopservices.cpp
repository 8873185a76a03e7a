/*
 * Checks copying text to the clipboard and opening addresses, with a recorder standing where the
 * desktop's own programs would be started. initTestCase() routes seven schemes to that recorder
 * through Qt's process-wide handler table, and init() empties it before each test and data row.
 * The open test therefore sees both sides of a call: the returned flag and what was handed to the
 * desktop. The clipboard test checks that a copy replaces whatever formats were there before.
 */
#include "platform/desktopservices.h"

#include <QClipboard>
#include <QCoroTask>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>
#include <QUrl>

using namespace corvex;

namespace {

// Stands in for the browser: QDesktopServices hands it every address of the schemes it is installed for.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

// Has to contain the scheme of each absolute address in the data table below; one left out would
// go to the desktop's real handler if the tested code let it through.
const QStringList recordedSchemes = {
    QStringLiteral("http"),   QStringLiteral("https"),      QStringLiteral("file"),  QStringLiteral("ftp"),
    QStringLiteral("mailto"), QStringLiteral("javascript"), QStringLiteral("corvex")};

} // namespace

class TestDesktopServices : public QObject
{
    Q_OBJECT

    UrlRecorder m_browser;

private slots:
    void initTestCase()
    {
        // Every scheme is caught here, so an address that slipped through would show instead of launching.
        for (const QString& scheme : recordedSchemes)
            QDesktopServices::setUrlHandler(scheme, &m_browser, "open");
    }
    void cleanupTestCase()
    {
        for (const QString& scheme : recordedSchemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }
    void init() { m_browser.opened.clear(); }

    void copyLeavesOnlyThePlainText()
    {
        QClipboard* clipboard = QGuiApplication::clipboard();
        // The offscreen platform has no selection; the X11 run below Xvfb has one, and what the user
        // selected there stays.
        if (QGuiApplication::platformName() == u"xcb")
            QVERIFY(clipboard->supportsSelection());
        const QString selected = QStringLiteral("selected by the user");
        if (clipboard->supportsSelection())
            clipboard->setText(selected, QClipboard::Selection);
        // Earlier content in three formats, so that a copy which merely replaced the text would
        // leave the HTML or the custom format behind and fail the format check. setMimeData()
        // takes ownership, so there is no delete.
        auto* previous = new QMimeData;
        previous->setHtml(QStringLiteral("<b>old</b>"));
        previous->setText(QStringLiteral("old"));
        previous->setData(QStringLiteral("application/x-other"), "x");
        clipboard->setMimeData(previous);

        const QString link = QStringLiteral("https://s.example/d/ab12?x=1&y=é");
        QVERIFY(QCoro::waitFor(DesktopServices::copyToPasteboard(link)));
        QCOMPARE(clipboard->text(), link);
        QCOMPARE(clipboard->mimeData()->formats(), QStringList{QStringLiteral("text/plain")});
        if (clipboard->supportsSelection())
            QCOMPARE(clipboard->text(QClipboard::Selection), selected);
    }

    void opensOnlyWebAddresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << QStringLiteral("https://s.example/d/ab12") << true;
        QTest::newRow("http with port and query") << QStringLiteral("http://127.0.0.1:8765/d/x?y=1") << true;
        // QUrl lower-cases the scheme when it parses, so this address reaches the handler
        // registered for https and equals QUrl(text) below.
        QTest::newRow("upper-case scheme") << QStringLiteral("HTTPS://s.example/d/ab12") << true;
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
        QTest::newRow("mailto") << QStringLiteral("mailto:a@b.c") << false;
        QTest::newRow("ftp") << QStringLiteral("ftp://s.example/f") << false;
        QTest::newRow("custom scheme") << QStringLiteral("corvex://upload") << false;
        // Three slashes leave the host empty: the scheme is right, but /d/ab12 is all path.
        QTest::newRow("no host") << QStringLiteral("https:///d/ab12") << false;
        QTest::newRow("relative") << QStringLiteral("/d/ab12") << false;
        // A space cannot stand in a host name, so QUrl finds the text invalid even though it
        // starts with https.
        QTest::newRow("not an address") << QStringLiteral("https://exa mple.com/") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void opensOnlyWebAddresses()
    {
        QFETCH(QString, text);
        QFETCH(bool, opened);
        QCOMPARE(DesktopServices::openURL(text), opened);
        if (opened) {
            QCOMPARE(m_browser.opened.size(), 1);
            QCOMPARE(m_browser.opened.first(), QUrl(text));
        } else {
            QCOMPARE(m_browser.opened, QList<QUrl>());
        }
    }
};

// The clipboard belongs to QGuiApplication, so the guiless main would not do here.
QTEST_MAIN(TestDesktopServices)
#include "tst_desktopservices.moc"
