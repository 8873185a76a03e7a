import QtQuick
import QtTest
import Corvex.Views
import CorvexTest
import "helpers.js" as H

// Every screen, in every language of the tables, stays within the popover's 320 points: longer texts wrap
// or are cut, they never push the screen wider.
TestCase {
    id: testCase

    name: "EveryLanguage"
    width: 320
    height: 900
    visible: true
    when: windowShown

    readonly property int serviceTimeout: 20000

    Component {
        id: rootComponent

        PopoverRootView {}
    }

    function cleanup() {
        Fixture.setLanguage(testCase, "en_US")
    }

    // The visible items whose right edge lies beyond the root's.
    function overflowing(root, item) {
        let found = []
        for (let i = 0; i < item.children.length; ++i) {
            const child = item.children[i]
            if (!child.visible || child.width <= 0)
                continue
            const right = child.mapToItem(root, child.width, 0).x
            if (right > root.width + 0.5)
                found.push((child.objectName || child.toString()) + " ends at " + right)
            found = found.concat(overflowing(root, child))
        }
        return found
    }
    function checkFits(root, what) {
        waitForRendering(root)
        compare(overflowing(root, root), [], what)
    }
    function makeRoot(state) {
        return createTemporaryObject(rootComponent, testCase, {appState: state})
    }

    function test_screensFit_data() {
        return [{tag: "en", language: "en_US"}, {tag: "de", language: "de_DE"}, {tag: "fr", language: "fr_FR"},
                {tag: "es", language: "es_ES"}]
    }
    function test_screensFit(data) {
        Fixture.setLanguage(testCase, data.language)
        let state = Fixture.makeState()
        state.uploads.uploadURLs([Fixture.writeFile("a.txt", 10), Fixture.writeFile("b.txt", 10)])
        let root = makeRoot(state)
        checkFits(root, "e-mail step")
        state.session.authEmail = "a.rather.long.address@example.com"
        state.session.startRequestOTP()
        tryCompare(state.session, "isAuthBusy", false, serviceTimeout)
        state.session.startVerifyOTP("000000")
        tryVerify(() => state.session.authErrorMessage !== "", serviceTimeout)
        checkFits(root, "code step")

        // The screens go before their state.
        root.destroy()
        tryVerify(() => findChild(testCase, "screen") === null)
        state = Fixture.makeState()
        verify(Fixture.configureUser({plan: "business", points_balance: 123456789,
                                      brand_portal: {slug: "acme", company_name: "Acme Corporation International",
                                                     brand_color: "#123456"}}))
        verify(Fixture.signIn())
        root = makeRoot(state)
        checkFits(root, "empty list")
        Fixture.createTransfers(2)
        verify(Fixture.addFault({path: H.transfersPath, status: 503, body: '{"error": "Down."}'}))
        Fixture.refreshTransfers()
        verify(Fixture.addFault({path: H.chunkPath, action: "assemble", status: 500, body: '{"error": "Disk full."}'}))
        state.uploads.uploadURLs([Fixture.writeFile("c.txt", 10)])
        tryVerify(() => state.uploads.uploadSnapshot.phase.kind === UploadPhase.Failed, serviceTimeout)
        checkFits(root, "main screen with banner and failed upload")
        state.showingSettings = true
        checkFits(root, "settings")
    }
}
