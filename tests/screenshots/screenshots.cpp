// Renders every screen of the popover from the real views, driven by a real AppState against the local
// service, into PNG files: corvex-screenshots --output DIR --language en|de --theme light|dark.
// scripts/screenshots runs it under Xvfb and a private keyring for each language and theme.

#include "coroutest.h"
#include "models/l10n.h"
#include "views/popoverviews.h"
#include "viewsfixture.h"

#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace corvex;
using namespace corvex::test;

namespace {

// The Breeze palettes, the look of most Linux desktops that Qt follows.
QPalette breezePalette(bool dark)
{
    QPalette palette;
    // setColor without a colour group sets the role for active, inactive and disabled widgets
    // alike. Eight-digit strings start with the alpha, so #80fcfcfc is #fcfcfc at 128 of 255,
    // about half opaque.
    const auto set = [&palette](QPalette::ColorRole role, const char* colour) {
        palette.setColor(role, QColor(QLatin1String(colour)));
    };
    if (dark) {
        set(QPalette::Window, "#202326");
        set(QPalette::WindowText, "#fcfcfc");
        set(QPalette::Base, "#141618");
        set(QPalette::AlternateBase, "#1d1f22");
        set(QPalette::Text, "#fcfcfc");
        set(QPalette::Button, "#292c30");
        set(QPalette::ButtonText, "#fcfcfc");
        set(QPalette::ToolTipBase, "#292c30");
        set(QPalette::ToolTipText, "#fcfcfc");
        set(QPalette::PlaceholderText, "#80fcfcfc");
        set(QPalette::Light, "#40464c");
        set(QPalette::Midlight, "#363b40");
        set(QPalette::Mid, "#1d1f22");
        set(QPalette::Dark, "#141618");
        set(QPalette::Shadow, "#0a0b0c");
    } else {
        set(QPalette::Window, "#eff0f1");
        set(QPalette::WindowText, "#232629");
        set(QPalette::Base, "#fcfcfc");
        set(QPalette::AlternateBase, "#f7f7f7");
        set(QPalette::Text, "#232629");
        set(QPalette::Button, "#fcfcfc");
        set(QPalette::ButtonText, "#232629");
        set(QPalette::ToolTipBase, "#f7f7f7");
        set(QPalette::ToolTipText, "#232629");
        set(QPalette::PlaceholderText, "#80232629");
        set(QPalette::Light, "#ffffff");
        set(QPalette::Midlight, "#f6f7f7");
        set(QPalette::Mid, "#c4c8cc");
        set(QPalette::Dark, "#878b8f");
        set(QPalette::Shadow, "#474a4c");
    }
    set(QPalette::Highlight, "#3daee9");
    set(QPalette::HighlightedText, "#ffffff");
    set(QPalette::Link, "#2980b9");
    return palette;
}

// Keeps one window for the whole run and shows one root item in it at a time. The calls go
// freshState, show, then find, click or shoot, which need a shown root. A wait that fails in show,
// settle, nextFrame or shoot ends the program through qFatal, so no picture is saved of a screen
// that did not come up.
class Camera
{
public:
    // Engine and fixture are kept by reference and must outlive the camera.
    Camera(QQmlEngine& engine, ViewsFixture& fixture, QString outputDir)
        : m_engine(engine), m_fixture(fixture), m_outputDir(std::move(outputDir))
    {
        // The palette is read once, here, so the application's palette has to be set before a
        // Camera is made.
        m_window.setColor(QGuiApplication::palette().color(QPalette::Window));
    }
    // The root goes while m_window still exists, since members are destroyed after this body.
    ~Camera() { delete m_root; }

    // A new state, signed out; the screens of the previous one are gone first.
    AppState* freshState(bool started = true)
    {
        delete m_root;
        // show() deletes m_root again, so the pointer must not keep the address of the deleted
        // root.
        m_root = nullptr;
        return started ? m_fixture.makeState() : m_fixture.makeStartingState();
    }

    // Shows the root for `state`, as the popover would.
    QQuickItem* show(AppState* state)
    {
        // show() may follow another show() for the same state, as between pictures 04 and 05. Item
        // pointers found under the old root are dead from here on.
        delete m_root;
        QQmlComponent component(&m_engine, PopoverViews::rootViewUrl());
        // As an initial property, appState is set before the root's bindings are first evaluated,
        // so they do not run against an empty state.
        QObject* created =
            component.createWithInitialProperties({{QStringLiteral("appState"), QVariant::fromValue(state)}});
        if (!created)
            qFatal("%s", qPrintable(component.errorString()));
        m_root = qobject_cast<QQuickItem*>(created);
        // The parent item only places the root in the window's scene. It does not own it, which is
        // why the camera deletes the root itself.
        m_root->setParentItem(m_window.contentItem());
        const auto fit = [this] {
            m_window.resize(int(m_root->implicitWidth()), int(m_root->implicitHeight()));
        };
        // With the root as context object, the connection ends when the root is deleted, so an old
        // root cannot resize the window for a new one.
        QObject::connect(m_root, &QQuickItem::implicitHeightChanged, m_root, fit);
        // The signal reports changes only, so the first size is taken by hand.
        fit();
        m_window.show();
        m_window.requestActivate();
        // Key clicks and active focus need an active window, so the root is given focus only after
        // this wait.
        if (!QTest::qWaitForWindowActive(&m_window))
            qFatal("the window was not shown");
        m_root->forceActiveFocus();
        settle();
        return m_root;
    }

    QQuickWindow& window() { return m_window; }
    // Waits until the window has followed the root's height.
    void settle()
    {
        // Layouts take their sizes when they are polished, before the next frame.
        nextFrame();
        // Both sides cut off the fraction as the resize in show() does: an implicit height of
        // 412.6 gives a window of 412, and comparing with 412.6 itself would never succeed.
        if (!waitUntil([this] { return m_window.height() == int(m_root->implicitHeight()); }))
            qFatal("the window did not take the root's height");
    }
    // Waits until the window has drawn a frame after this call: what was polished until now is shown.
    void nextFrame()
    {
        // The spy is connected before the update is asked for, so the frame cannot be swapped
        // unnoticed in between.
        QSignalSpy swapped(&m_window, &QQuickWindow::frameSwapped);
        m_window.update();
        if (!swapped.wait(10000))
            qFatal("the window drew no frame");
    }
    // value(0) gives null when no item has the name, which lets callers poll for an item that is
    // yet to appear.
    QQuickItem* find(const QString& objectName) { return findAll(objectName).value(0); }
    // The items of that name under the root, in the order they are drawn.
    QList<QQuickItem*> findAll(const QString& objectName, QQuickItem* under = nullptr)
    {
        // Goes depth first: a matching item comes before matches inside it, and those before its
        // later siblings. The starting item itself is not compared.
        QList<QQuickItem*> found;
        for (QQuickItem* child : (under ? under : m_root)->childItems()) {
            if (child->objectName() == objectName)
                found.append(child);
            found.append(findAll(objectName, child));
        }
        return found;
    }

    // Waits for `ready`, lets animations settle, and saves the window as NAME.png.
    void shoot(
        const QString& name, const std::function<bool()>& ready = [] { return true; })
    {
        if (!waitUntil(ready))
            qFatal("screen %s did not come up", qPrintable(name));
        // Keeps the event loop running, so animations started by the awaited change can end. Their
        // last step may alter the height, hence settle() afterwards and not before.
        QTest::qWait(400);
        settle();
        const QImage image = m_window.grabWindow();
        const QString path = QDir(m_outputDir).filePath(name + QStringLiteral(".png"));
        // A null image is caught before save() is tried. An unwritable folder ends the run in the
        // same way.
        if (image.isNull() || !image.save(path))
            qFatal("cannot write %s", qPrintable(path));
        qInfo("%s", qPrintable(path));
    }

    void moveMouse(QQuickItem* item, QPointF at = {-1, -1})
    {
        // Hover follows a movement, so the pointer arrives from beside the point.
        const QPoint to = centreOf(item, at);
        // For a target of (60, 20) the pointer goes to (59, 19) first and then to (60, 20).
        QTest::mouseMove(&m_window, to - QPoint(1, 1));
        QTest::mouseMove(&m_window, to);
    }
    void click(QQuickItem* item) { QTest::mouseClick(&m_window, Qt::LeftButton, {}, centreOf(item)); }

private:
    static QPoint centreOf(QQuickItem* item, QPointF at = {-1, -1})
    {
        // A negative x alone selects the centre. An item of 101 by 40 at the scene's origin gives
        // (50.5, 20), which toPoint() rounds to (51, 20).
        const QPointF local = at.x() < 0 ? QPointF(item->width() / 2, item->height() / 2) : at;
        return item->mapToScene(local).toPoint();
    }

    QQmlEngine& m_engine;
    ViewsFixture& m_fixture;
    QString m_outputDir;
    QQuickWindow m_window;
    // Null before the first show() and between freshState() and the next show().
    QQuickItem* m_root = nullptr;
};

QUrl fileOf(ViewsFixture& fixture, const QString& name, qint64 size)
{
    return fixture.writeFile(QStringLiteral("drop/") + name, size);
}

// The probe, the chunks and the assembling all go to this one path, and the action tells them
// apart.
const QString chunkPath = QStringLiteral("/api/upload_chunk.php");

// Adds path and action to the effect, so {delay_ms: 60000} for "check" becomes a fault with three
// entries. A path or action already in the effect would be overwritten.
QVariantMap fault(const QString& action, const QVariantMap& effect)
{
    QVariantMap fault = effect;
    fault.insert(QStringLiteral("path"), chunkPath);
    fault.insert(QStringLiteral("action"), action);
    return fault;
}

// A signed-in state with two transfers, shown.
AppState* signedInWithTransfers(Camera& camera, ViewsFixture& fixture)
{
    AppState* state = camera.freshState();
    fixture.signIn();
    fixture.createTransfers(2);
    // The list is fetched before the view is made, so the root starts out with both transfers.
    fixture.refreshTransfers();
    camera.show(state);
    return state;
}

// Reads the snapshot anew on each call, which makes it fit as a condition to poll.
bool phaseIs(AppState* state, UploadPhase::Kind kind)
{
    return state->uploads().uploadSnapshot().phase.kind() == kind;
}

// Holds an upload in one phase after another by delaying or failing a single action in the
// service. The fault is added before the upload starts, or the phase could pass before the picture
// is taken. Apart from the paused picture, which goes on with the running upload, each one starts
// from a fresh state.
void shootUploads(Camera& camera, ViewsFixture& fixture)
{
    // Preparing lasts until the service answers the first file's probe.
    AppState* state = signedInWithTransfers(camera, fixture);
    fixture.addFault(fault(QStringLiteral("check"), {{QStringLiteral("delay_ms"), 60000}}));
    state->uploads().uploadURLs({fileOf(fixture, QStringLiteral("Holiday photos"), 1000)});
    camera.shoot(QStringLiteral("06-upload-preparing"),
                 [state] { return phaseIs(state, UploadPhase::Kind::Preparing); });
    state->uploads().cancelUpload();

    // Uploading: the first three chunks of the second file go through, the last two wait in the service.
    state = signedInWithTransfers(camera, fixture);
    // Chunks count from 0, so 3 and 4 are the last two of five. The faults name no file, but
    // brief.pdf has no such chunks: 48 MiB in five chunks means at least 9.6 MiB each, far more
    // than its 200000 bytes.
    for (const int chunk : {3, 4}) {
        fixture.addFault(fault(QStringLiteral("upload"), {{QStringLiteral("chunk_index"), chunk},
                                                          {QStringLiteral("delay_ms"), 60000}}));
    }
    state->uploads().uploadURLs({fileOf(fixture, QStringLiteral("brief.pdf"), 200000),
                                 fileOf(fixture, QStringLiteral("Site survey 2024.mov"), 48 * 1024 * 1024)});
    camera.shoot(QStringLiteral("07-upload-uploading"), [state] {
        const UploadProgressSnapshot& snapshot = state->uploads().uploadSnapshot();
        // File index 1 is the second file. The bytes must pass 31457280 of 50531648, about 62
        // percent, and a speed must be known, so that the panel shows a bar well under way and a
        // filled speed.
        return snapshot.phase.kind() == UploadPhase::Kind::Uploading && snapshot.currentFileIndex == 1 &&
               snapshot.bytesUploaded > 30 * 1024 * 1024 && !snapshot.formattedSpeed().isEmpty();
    });
    // The same upload paused: its last chunks still go, the panel says paused at once.
    state->uploads().pauseUpload();
    camera.shoot(QStringLiteral("15-upload-paused"),
                 [state] { return phaseIs(state, UploadPhase::Kind::Paused); });
    state->uploads().cancelUpload();

    state = signedInWithTransfers(camera, fixture);
    fixture.addFault(fault(QStringLiteral("assemble"), {{QStringLiteral("delay_ms"), 60000}}));
    state->uploads().uploadURLs({fileOf(fixture, QStringLiteral("contract-signed.pdf"), 300000)});
    camera.shoot(QStringLiteral("08-upload-assembling"),
                 [state] { return phaseIs(state, UploadPhase::Kind::Assembling); });
    state->uploads().cancelUpload();

    state = signedInWithTransfers(camera, fixture);
    // This fault has no delay: the answer comes at once with an error status, and the two string
    // pieces join into one JSON text.
    fixture.addFault(fault(
        QStringLiteral("assemble"),
        {{QStringLiteral("status"), 507},
         {QStringLiteral("body"), QStringLiteral("{\"error\": \"The service has no room for this file "
                                                 "right now. Please try again in a few minutes.\"}")}}));
    state->uploads().uploadURLs({fileOf(fixture, QStringLiteral("contract-signed.pdf"), 300000)});
    camera.shoot(QStringLiteral("09-upload-failed"),
                 [state] { return phaseIs(state, UploadPhase::Kind::Failed); });
}

void shootBannerAndDrop(Camera& camera, ViewsFixture& fixture)
{
    AppState* state = signedInWithTransfers(camera, fixture);
    // Added only after signedInWithTransfers has fetched the list, so that it is the next refresh
    // that fails and the rows are already there under the banner.
    fixture.addFault(
        {{QStringLiteral("path"), QStringLiteral("/api/desktop/transfers.php")},
         {QStringLiteral("status"), 503},
         {QStringLiteral("body"), QStringLiteral("{\"error\": \"The service is down for maintenance "
                                                 "until 14:00 UTC.\"}")}});
    fixture.refreshTransfers();
    camera.shoot(QStringLiteral("10-error-banner"), [state] { return state->errorMessage().has_value(); });

    state = signedInWithTransfers(camera, fixture);
    const QUrl dropped = fileOf(fixture, QStringLiteral("dropped.zip"), 1000);
    // The drag enters but is not dropped, so the overlay stays up for the picture and no upload
    // starts. Lines of a text/uri-list end in CR LF.
    fixture.dragEnter(camera.find(QStringLiteral("dropArea")),
                      {{QStringLiteral("text/uri-list"), dropped.toString() + QStringLiteral("\r\n")}});
    camera.shoot(QStringLiteral("11-drop-overlay"));
    // The drag has to leave while this root still exists, because the next freshState() deletes
    // the drop area.
    fixture.dragLeave(camera.find(QStringLiteral("dropArea")));
}

void shootSettings(Camera& camera, ViewsFixture& fixture)
{
    AppState* state = camera.freshState();
    fixture.signIn();
    state->setShowingSettings(true);
    camera.show(state);
    camera.shoot(QStringLiteral("12-settings-free"));

    state = camera.freshState();
    // The account is set up before the sign-in, so the state meets the pro plan and the brand from
    // the start.
    fixture.configureUser({{QStringLiteral("plan"), QStringLiteral("pro")},
                           {QStringLiteral("points_balance"), 12800},
                           {QStringLiteral("brand_portal"),
                            QVariantMap{{QStringLiteral("slug"), QStringLiteral("northwind")},
                                        {QStringLiteral("company_name"), QStringLiteral("Northwind Studio")},
                                        {QStringLiteral("brand_color"), QStringLiteral("#d6374f")}}}});
    fixture.signIn();
    state->settings().setRetentionDays(30);
    state->setShowingSettings(true);
    camera.show(state);
    camera.shoot(QStringLiteral("13-settings-pro"));
}

// The QR code of the newest transfer, asked for with its row's button.
void shootQrCode(Camera& camera, ViewsFixture& fixture)
{
    signedInWithTransfers(camera, fixture);
    QQuickItem* row = camera.find(QStringLiteral("transferRow"));
    camera.moveMouse(row);
    // The result is not checked here. If the click does not open the code, the wait for qrCodeView
    // below ends the run.
    waitUntil([row] { return row->property("isHovered").toBool(); }, std::chrono::seconds(3));
    camera.nextFrame();
    camera.click(camera.findAll(QStringLiteral("qrCodeButton"), row).value(0));
    // A point outside the window takes the hover off the picture.
    QTest::mouseMove(&camera.window(), QPoint(-50, -50));
    camera.shoot(QStringLiteral("14-qr-code"),
                 [&camera] { return camera.find(QStringLiteral("qrCodeView")) != nullptr; });
}

void shootEverything(Camera& camera, ViewsFixture& fixture)
{
    AppState* state = camera.freshState(false);
    camera.show(state);
    camera.shoot(QStringLiteral("01-starting"));

    state = camera.freshState();
    // Set before show(), so the field is already filled when the view is made.
    state->session().setAuthEmail(QStringLiteral("ann@example.com"));
    camera.show(state);
    camera.shoot(QStringLiteral("02-sign-in-email"));

    // Files dropped while signed out wait for the sign-in; a wrong code is answered with an error.
    state = camera.freshState();
    camera.show(state);
    state->uploads().uploadURLs({fileOf(fixture, QStringLiteral("report.pdf"), 1000),
                                 fileOf(fixture, QStringLiteral("photo.jpg"), 1000),
                                 fileOf(fixture, QStringLiteral("notes.txt"), 1000)});
    state->session().setAuthEmail(QStringLiteral("ann@example.com"));
    state->session().startRequestOTP();
    waitUntil([state] {
        return state->session().authStep() == Session::AuthStep::OtpEntry && !state->session().isAuthBusy();
    });
    // Key clicks go to the item with focus, so typing waits until the code field has it.
    waitUntil([&camera] { return camera.find(QStringLiteral("codeField"))->hasActiveFocus(); });
    const QString code = fixture.lastCode();
    QString wrong = code;
    // Changing the sixth digit to one it is not makes the code wrong for certain: 123456 becomes
    // 123450, and 123450 becomes 123451.
    wrong[5] = code[5] == u'0' ? u'1' : u'0';
    for (const QChar digit : wrong)
        QTest::keyClick(&camera.window(), digit.toLatin1());

    camera.shoot(QStringLiteral("03-sign-in-code"),
                 [state] { return !state->session().authErrorMessage().value_or(QString()).isEmpty(); });

    state = camera.freshState();
    fixture.signIn();
    camera.show(state);
    camera.shoot(QStringLiteral("04-main-empty"));

    const QVariantList ids = fixture.createTransfers(5);
    fixture.expireTransfer(ids.at(1).toLongLong());
    fixture.refreshTransfers();
    // Builds a new root for the same state, so the rows have to be looked up after this call.
    camera.show(state);
    const QList<QQuickItem*> rows = camera.findAll(QStringLiteral("transferRow"));
    // Rows are newest first: the third row asks to confirm its revoke, the first shows its copied mark.
    QQuickItem* confirming = rows.at(2);
    camera.moveMouse(confirming);
    waitUntil([confirming] { return confirming->property("isHovered").toBool(); }, std::chrono::seconds(3));
    camera.nextFrame();
    camera.click(camera.findAll(QStringLiteral("revokeButton"), confirming).value(0));

    state->recentTransfers().copyLink(state->recentTransfers().transfers().first());
    camera.shoot(QStringLiteral("05-transfers"),
                 [confirming] { return confirming->property("confirmingRevoke").toBool(); });
    QTest::mouseMove(&camera.window(), QPoint(-50, -50));

    // Each of these makes its own states, but they share the fixture and its service.
    shootUploads(camera, fixture);
    shootBannerAndDrop(camera, fixture);
    shootSettings(camera, fixture);
    shootQrCode(camera, fixture);
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    // QSettings and QStandardPaths derive their default places from these names, so they are set
    // before the fixture and the views exist.
    QCoreApplication::setOrganizationName(QStringLiteral("corvex"));
    QCoreApplication::setApplicationName(QStringLiteral("corvex"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CORVEX_VERSION));

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption(
        {QStringLiteral("output"), QStringLiteral("Folder of the pictures."), QStringLiteral("dir")});
    parser.addOption({QStringLiteral("language"), QStringLiteral("en or de."), QStringLiteral("code"),
                      QStringLiteral("en")});
    parser.addOption({QStringLiteral("theme"), QStringLiteral("light or dark."), QStringLiteral("theme"),
                      QStringLiteral("light")});
    parser.process(app);

    // Values other than "de" fall back to English, so "fr" gives en_US. The theme below likewise
    // falls back to light.
    const QLocale locale(parser.value(QStringLiteral("language")) == u"de" ? QStringLiteral("de_DE")
                                                                           : QStringLiteral("en_US"));
    QLocale::setDefault(locale);
    L10n::installTranslator(locale);
    QGuiApplication::setPalette(breezePalette(parser.value(QStringLiteral("theme")) == u"dark"));

    const QString outputDir = parser.value(QStringLiteral("output"));
    // The option has no default, so leaving it out gives an empty string. mkpath() also succeeds
    // for a folder that already exists.
    if (outputDir.isEmpty() || !QDir().mkpath(outputDir))
        qFatal("--output names no folder that can be made");

    // Locals are destroyed in reverse order: the camera with its root first, then the engine, then
    // the fixture. Changing the order of these declarations would break that.
    ViewsFixture fixture;
    if (!fixture.start())
        qFatal("the local service did not start");
    QQmlEngine engine;
    PopoverViews::install(engine);
    Camera camera(engine, fixture, outputDir);
    shootEverything(camera, fixture);
    // Requests still held by the service's faults end with it, and their jobs unwind.
    fixture.appStateFixture().service().stop();
    // Runs the event loop for half a second, while engine, camera and fixture are all still alive.
    QTest::qWait(500);
    return 0;
}
