import QtQuick
import QtTest
import Corvex.Views
import CorvexTest
import "helpers.js" as H

// The popover's root against a real state: which screen it shows, the main screen's header, panel, banner
// and footer, and drops.
TestCase {
    id: testCase

    name: "PopoverRoot"
    width: 320
    height: 900
    visible: true
    when: windowShown

    readonly property int serviceTimeout: 20000

    Component {
        id: rootComponent

        PopoverRootView {}
    }

    Component {
        id: popoverWindow

        Window {
            id: window

            required property AppState state
            readonly property PopoverRootView root: rootItem

            width: 320
            height: 200

            PopoverRootView {
                id: rootItem

                appState: window.state
            }
        }
    }

    SignalSpy {
        id: spy
    }

    function makeRoot(state, properties) {
        const initial = Object.assign({appState: state}, properties || {})
        const root = createTemporaryObject(rootComponent, testCase, initial)
        root.forceActiveFocus()
        // Layouts place their items when polished, before the first frame.
        waitForRendering(root)
        return root
    }
    function screenOf(root) {
        return findChild(root, "screen").item.objectName
    }
    function signedIn() {
        const state = Fixture.makeState()
        verify(Fixture.signIn())
        return state
    }
    function chunkFault(action, effect) {
        return Object.assign({path: H.chunkPath, action: action}, effect)
    }

    function test_screenSelection_data() {
        return [
            {tag: "starting", started: false, signIn: false, settings: false, screen: "startingScreen"},
            {tag: "signed out", started: true, signIn: false, settings: false, screen: "authScreen"},
            {tag: "signed out, settings asked", started: true, signIn: false, settings: true, screen: "authScreen"},
            {tag: "settings", started: true, signIn: true, settings: true, screen: "settingsScreen"},
            {tag: "main", started: true, signIn: true, settings: false, screen: "mainScreen"}
        ]
    }
    function test_screenSelection(data) {
        const state = data.started ? Fixture.makeState() : Fixture.makeStartingState()
        if (data.signIn)
            verify(Fixture.signIn())
        state.showingSettings = data.settings
        const root = makeRoot(state)
        compare(screenOf(root), data.screen)
        const spinners = H.findAll(root, "startingSpinner")
        compare(spinners.length === 1 && spinners[0].running, data.screen === "startingScreen")
    }

    // A hidden popover runs no animation.
    function test_spinnerTurnsOnlyWhileShown() {
        const state = Fixture.makeStartingState()
        const window = createTemporaryObject(popoverWindow, testCase, {state: state})
        const spinner = H.findAll(window.root, "startingSpinner")[0]
        verify(!spinner.running)
        window.show()
        tryVerify(() => spinner.running)
        window.hide()
        verify(!spinner.running)
        window.show()
        tryVerify(() => spinner.running)
        window.hide()
    }

    function test_spinnerWhileStartingEvenWhenSignedIn() {
        signedIn()
        // The next start finds the session; the list loads slowly.
        const state = Fixture.restartState()
        const root = makeRoot(state)
        verify(Fixture.addFault({path: H.transfersPath, delay_ms: 3000}))
        Fixture.startBootstrap()
        tryVerify(() => state.session.isAuthenticated, serviceTimeout)
        verify(state.session.isBootstrapping)
        compare(screenOf(root), "startingScreen")
        tryCompare(state.session, "isBootstrapping", false, serviceTimeout)
        compare(screenOf(root), "mainScreen")
    }

    function test_headerIsDisabledWhileAnUploadRuns() {
        const state = signedIn()
        const root = makeRoot(state)
        const upload = findChild(root, "uploadButton")
        const panel = findChild(root, "uploadPanel")
        verify(upload.enabled)
        verify(!panel.visible)

        verify(Fixture.addFault(chunkFault("check", {delay_ms: 30000})))
        state.uploads.uploadURLs([Fixture.writeFile("a.txt", 100)])
        compare(state.uploads.uploadSnapshot.phase.kind, UploadPhase.Preparing)
        verify(!upload.enabled)
        compare(upload.opacity, 0.5)
        verify(panel.visible)
        mouseClick(upload)
        compare(Fixture.filePickerRequests(), 0)

        state.uploads.cancelUpload()
        verify(upload.enabled)
        compare(upload.opacity, 1)
        verify(!panel.visible)
        mouseClick(upload)
        compare(Fixture.filePickerRequests(), 1)
    }

    function test_failedUploadKeepsThePanelACompletedOneHidesIt() {
        const state = signedIn()
        const root = makeRoot(state)
        const panel = findChild(root, "uploadPanel")
        verify(Fixture.addFault(chunkFault("assemble", {status: 500, body: '{"error": "Disk full."}'})))
        state.uploads.uploadURLs([Fixture.writeFile("a.txt", 100)])
        tryVerify(() => state.uploads.uploadSnapshot.phase.kind === UploadPhase.Failed, serviceTimeout)
        verify(panel.visible)
        compare(findChild(panel, "failureMessage").text, "Disk full.")

        waitForRendering(panel)
        mouseClick(findChild(panel, "retryButton"))
        tryVerify(() => state.recentTransfers.transfers.count === 1, serviceTimeout)
        compare(state.uploads.uploadSnapshot.phase.kind, UploadPhase.Idle)
        verify(!panel.visible)
        compare(H.findAll(root, "transferRow").length, 1)
    }

    function test_popoverNeverGrowsPastItsMaximum() {
        const state = signedIn()
        const root = makeRoot(state, {maximumHeight: 500})
        // A long message of the service's own (an HTML page would be cut to its title).
        let message = ""
        while (message.length < 20 * 1024)
            message += "The upstream server did not answer. "
        verify(Fixture.addFault(chunkFault("assemble", {status: 502, body: JSON.stringify({error: message})})))
        state.uploads.uploadURLs([Fixture.writeFile("a.txt", 100)])
        tryVerify(() => state.uploads.uploadSnapshot.phase.kind === UploadPhase.Failed, serviceTimeout)
        const view = findChild(root, "failureMessageView")
        tryVerify(() => view.interactive)
        // Once the layouts have settled.
        tryVerify(() => root.implicitHeight <= 500 && root.implicitHeight > 400, 5000, "height " + root.implicitHeight)
    }

    function test_bannerCloseClearsTheMessage() {
        const state = signedIn()
        const root = makeRoot(state)
        const banner = findChild(root, "errorBanner")
        verify(!banner.visible)
        verify(Fixture.addFault({path: H.transfersPath, status: 503, body: '{"error": "Down for maintenance."}'}))
        Fixture.refreshTransfers()
        compare(state.errorMessage, "Down for maintenance.")
        verify(banner.visible)
        compare(findChild(root, "errorBannerText").text, "Down for maintenance.")
        // Plain text only.
        compare(findChild(root, "errorBannerText").textFormat, Text.PlainText)

        waitForRendering(banner)
        mouseClick(findChild(root, "errorBannerCloseButton"))
        compare(state.errorMessage, "")
        verify(!banner.visible)
    }

    function test_footerOpensTheDashboardAndGearTheSettings() {
        const state = signedIn()
        const root = makeRoot(state)
        compare(findChild(root, "settingsButton").Accessible.name, "Settings")
        mouseClick(findChild(root, "dashboardButton"))
        compare(Fixture.openedUrls().length, 1)
        verify(Fixture.openedUrls()[0].endsWith("/account/"))

        mouseClick(findChild(root, "settingsButton"))
        verify(state.showingSettings)
        compare(screenOf(root), "settingsScreen")
    }

    function test_escapeWithNothingToCloseAsksToDismiss() {
        const state = signedIn()
        const root = makeRoot(state)
        spy.target = root
        spy.signalName = "dismissRequested"
        spy.clear()
        keyClick(Qt.Key_Escape)
        compare(spy.count, 1)
    }

    function test_mixedDropUploadsOnlyTheFilesInOrder() {
        const state = Fixture.makeState()
        const root = makeRoot(state)
        const area = findChild(root, "dropArea")
        const overlay = findChild(root, "dropOverlay")
        const first = Fixture.writeFile("drop/first.txt", 10)
        const second = Fixture.writeFile("drop/second één.txt", 10)
        const formats = {"text/uri-list": "https://example.com/page\r\n" + H.uriList([first]) + "# a comment\r\n"
                                          + H.uriList([second]),
                         "text/plain": "https://example.com/page"}

        verify(Fixture.dragEnter(area, formats))
        verify(root.isDropTargeted)
        // Drawn over the sign-in screen too.
        compare(screenOf(root), "authScreen")
        tryCompare(overlay, "opacity", 1)

        verify(Fixture.drop(area, formats))
        verify(!root.isDropTargeted)
        // Handed over in a later turn of the event loop.
        compare(state.uploads.pendingUploadURLs.length, 0)
        tryVerify(() => state.uploads.pendingUploadURLs.length === 2)
        compare(state.uploads.pendingUploadURLs[0].toString(), first.toString())
        compare(state.uploads.pendingUploadURLs[1].toString(), second.toString())
        tryCompare(overlay, "visible", false)
    }

    function test_textOnlyDropIsRefused() {
        const state = Fixture.makeState()
        const root = makeRoot(state)
        const area = findChild(root, "dropArea")
        const formats = {"text/plain": "file:///etc/passwd", "text/uri-list": "https://example.com/a.pdf\r\n"}
        verify(!Fixture.dragEnter(area, formats))
        verify(!root.isDropTargeted)
        verify(!Fixture.drop(area, formats))
        compare(findChild(root, "dropOverlay").visible, false)
        // A drop that is taken, after it, is handed over in a later turn of the event loop, as the refused
        // one would have been: once it is there, nothing else came.
        const taken = {"text/uri-list": H.uriList([Fixture.writeFile("drop/taken.txt", 10)])}
        verify(Fixture.dragEnter(area, taken))
        verify(Fixture.drop(area, taken))
        tryVerify(() => state.uploads.pendingUploadURLs.length > 0)
        compare(state.uploads.pendingUploadURLs.length, 1)
        verify(state.uploads.pendingUploadURLs[0].toString().endsWith("/drop/taken.txt"))
    }
}
