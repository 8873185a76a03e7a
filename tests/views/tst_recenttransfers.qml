import QtQuick
import QtTest
import Corvex.Views
import CorvexTest
import "helpers.js" as H

// The recent transfers: fixed records for what one state draws, a real state for what a click does.
TestCase {
    id: testCase

    name: "RecentTransfers"
    width: 320
    height: 800
    visible: true
    when: windowShown

    readonly property int serviceTimeout: 20000

    Component {
        id: listComponent

        RecentTransfersListView {
            width: 320
        }
    }
    Component {
        id: rootComponent

        PopoverRootView {}
    }

    SignalSpy {
        id: copySpy

        signalName: "copy"
    }
    SignalSpy {
        id: openSpy

        signalName: "openBrowser"
    }
    SignalSpy {
        id: revokeSpy

        signalName: "revoke"
    }
    SignalSpy {
        id: qrCodeSpy

        signalName: "showQrCode"
    }
    SignalSpy {
        id: dismissSpy

        signalName: "dismissRequested"
    }

    // `properties` are the list's, and the marks of its transfers: "expired", "copied", "revoking".
    function makeList(titles, properties) {
        const initial = Object.assign({}, properties || {})
        const marks = {expired: initial.expired || [], copied: initial.copied, revoking: initial.revoking}
        for (const mark of ["expired", "copied", "revoking"])
            delete initial[mark]
        initial.transfers = Fixture.transferModel(titles, marks)
        const list = createTemporaryObject(listComponent, testCase, initial)
        for (const spy of [copySpy, openSpy, revokeSpy, qrCodeSpy]) {
            spy.target = list
            spy.clear()
        }
        // Rows take their places when the list is polished, before the first frame.
        waitForRendering(list)
        return list
    }
    function rows(list) {
        return H.findAll(list, "transferRow")
    }
    function part(row, name) {
        return H.findAll(row, name)[0]
    }
    function hover(row) {
        mouseMove(row, 40, row.height / 2)
        tryVerify(() => row.isHovered)
        // The buttons that appear take their places.
        waitForRendering(row)
    }
    function leave(list) {
        mouseMove(testCase, 5, testCase.height - 5)
    }

    function test_bodyByLoadingAndContent_data() {
        return [
            {tag: "first load", titles: [], loading: true, spinner: true, empty: false, rows: 0},
            {tag: "nothing yet", titles: [], loading: false, spinner: false, empty: true, rows: 0},
            {tag: "refresh over a list", titles: ["a", "b"], loading: true, spinner: false, empty: false, rows: 2},
            {tag: "list", titles: ["a", "b"], loading: false, spinner: false, empty: false, rows: 2}
        ]
    }
    function test_bodyByLoadingAndContent(data) {
        const list = makeList(data.titles, {isLoading: data.loading})
        compare(findChild(list, "loadingState").visible, data.spinner)
        compare(findChild(list, "emptyState").visible, data.empty)
        compare(H.shown(rows(list)).length, data.rows)
    }

    function test_threeRowsTwoDividers() {
        const list = makeList(["report.pdf", "photos.zip", "notes.txt"])
        compare(findChild(list, "countText").text, "3/5")
        const shownRows = H.shown(rows(list))
        compare(shownRows.map(row => part(row, "title").text), ["report.pdf", "photos.zip", "notes.txt"])
        const dividers = H.findAll(list, "rowDivider").map(divider => divider.visible)
        compare(dividers, [true, true, false])
    }

    function test_fiveRowsAtMost() {
        const list = makeList(["1", "2", "3", "4", "5"])
        compare(findChild(list, "countText").text, "5/5")
        compare(H.shown(rows(list)).length, 5)
        compare(H.findAll(list, "rowDivider").filter(divider => divider.visible).length, 4)
    }

    function test_accessoryPrecedence_data() {
        return [
            {tag: "plain", copied: undefined, revoking: undefined, badge: false, spinner: false, copy: true},
            {tag: "copied", copied: 2, revoking: undefined, badge: true, spinner: false, copy: false},
            {tag: "another row copied", copied: 1, revoking: undefined, badge: false, spinner: false, copy: true},
            {tag: "revoking", copied: undefined, revoking: 2, badge: false, spinner: true, copy: false},
            {tag: "revoking beats copied", copied: 2, revoking: 2, badge: false, spinner: true, copy: false}
        ]
    }
    function test_accessoryPrecedence(data) {
        const list = makeList(["a", "b", "c"], {copied: data.copied, revoking: data.revoking})
        const row = rows(list)[1]
        tryCompare(part(row, "copiedBadge"), "visible", data.badge)
        compare(part(row, "copiedBadge").shown, data.badge)
        compare(part(row, "revokingSpinner").visible, data.spinner)
        compare(part(row, "copyButton").visible, data.copy)
    }

    // Out of the pointer's way the row shows only its link button; the others are there, transparent, for
    // the keyboard and screen readers, named after the transfer they act on.
    function test_hoverShowsOpenQrCodeAndRevoke() {
        const list = makeList(["a", "b"])
        const row = rows(list)[0]
        compare(part(row, "openButton").opacity, 0)
        compare(part(row, "qrCodeButton").opacity, 0)
        compare(part(row, "revokeButton").opacity, 0)
        compare(part(row, "copyButton").opacity, 1)
        hover(row)
        compare(part(row, "openButton").opacity, 1)
        compare(part(row, "qrCodeButton").opacity, 1)
        compare(part(row, "revokeButton").opacity, 1)
        compare(part(row, "openButton").Accessible.name, "Open a in browser")
        compare(part(row, "qrCodeButton").Accessible.name, "Show QR code of a")
        compare(part(row, "qrCodeButton").toolTipText, "Show QR code")
        compare(part(row, "revokeButton").Accessible.name, "Revoke link of a")
        compare(part(row, "copyButton").Accessible.name, "Copy link of a")
        compare(part(rows(list)[1], "copyButton").Accessible.name, "Copy link of b")
        compare(part(row, "copyButton").toolTipText, "Copy link")

        mouseClick(part(row, "openButton"))
        compare(openSpy.count, 1)
        compare(openSpy.signalArguments[0][0].id, 1)
        mouseClick(part(row, "copyButton"))
        compare(copySpy.count, 1)
        mouseClick(part(row, "qrCodeButton"))
        compare(qrCodeSpy.count, 1)
        compare(qrCodeSpy.signalArguments[0][0].id, 1)
        compare(qrCodeSpy.signalArguments[0][2], false)
    }

    function test_revokeAfterConfirmation() {
        const list = makeList(["a", "b"])
        const row = rows(list)[1]
        hover(row)
        mouseClick(part(row, "revokeButton"))
        verify(row.confirmingRevoke)
        verify(part(row, "revokeConfirmation").visible)
        compare(revokeSpy.count, 0)
        // A click on the row while asking does nothing.
        mouseClick(row, 40, row.height / 2)
        compare(copySpy.count, 0)
        verify(row.confirmingRevoke)

        mouseClick(part(row, "confirmRevokeButton"))
        verify(!row.confirmingRevoke)
        compare(revokeSpy.count, 1)
        compare(revokeSpy.signalArguments[0][0].id, 2)
    }

    function test_confirmationClosesWithoutRevoking_data() {
        return [{tag: "cancel button"}, {tag: "pointer leaves"}, {tag: "escape"}]
    }
    function test_confirmationClosesWithoutRevoking(data) {
        const list = makeList(["a", "b"])
        const row = rows(list)[0]
        hover(row)
        mouseClick(part(row, "revokeButton"))
        verify(row.confirmingRevoke)
        if (data.tag === "cancel button") {
            compare(part(row, "cancelRevokeButton").Accessible.name, "Cancel")
            mouseClick(part(row, "cancelRevokeButton"))
        } else if (data.tag === "pointer leaves") {
            leave(list)
        } else {
            keyClick(Qt.Key_Escape)
        }
        tryVerify(() => !row.confirmingRevoke)
        compare(revokeSpy.count, 0)
    }

    // Tab and Shift+Tab reach a row's actions in the same order, from the row before too.
    function test_keyboardReachesEveryAction() {
        const list = makeList(["a", "b"])
        const first = rows(list)[0]
        const row = rows(list)[1]
        part(first, "copyButton").forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Tab)
        verify(part(row, "openButton").activeFocus)
        compare(part(row, "openButton").opacity, 1)
        keyClick(Qt.Key_Tab)
        verify(part(row, "qrCodeButton").activeFocus)
        keyClick(Qt.Key_Tab)
        verify(part(row, "revokeButton").activeFocus)
        keyClick(Qt.Key_Tab)
        verify(part(row, "copyButton").activeFocus)
        keyClick(Qt.Key_Backtab)
        verify(part(row, "revokeButton").activeFocus)
        keyClick(Qt.Key_Backtab)
        verify(part(row, "qrCodeButton").activeFocus)
        keyClick(Qt.Key_Backtab)
        verify(part(row, "openButton").activeFocus)
        keyClick(Qt.Key_Backtab)
        verify(part(first, "copyButton").activeFocus)
    }

    // A button that hides under the keyboard neither keeps the focus nor acts: Escape from the confirmation
    // gives the keyboard back to the link button, and a confirmed revoke leaves the focus in its row.
    function test_hiddenButtonsNeverAct() {
        const list = makeList(["a", "b"])
        const row = rows(list)[0]
        part(row, "revokeButton").forceActiveFocus(Qt.TabFocusReason)
        waitForRendering(row)
        keyClick(Qt.Key_Space)
        verify(row.confirmingRevoke)
        verify(part(row, "confirmRevokeButton").activeFocus)
        verify(part(row, "confirmRevokeButton").visualFocus)
        keyClick(Qt.Key_Escape)
        verify(!row.confirmingRevoke)
        verify(part(row, "copyButton").activeFocus)
        keyClick(Qt.Key_Space)
        compare(revokeSpy.count, 0)
        compare(copySpy.count, 1)

        part(row, "revokeButton").forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_Space)
        compare(revokeSpy.count, 1)
        verify(!part(row, "revokeConfirmation").visible)
        verify(!part(row, "confirmRevokeButton").activeFocus)
        verify(row.activeFocus)
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_Space)
        compare(revokeSpy.count, 1)
        compare(copySpy.count, 1)
    }

    function test_clickOnARowCopiesUnlessRevoking() {
        const list = makeList(["a", "expired", "c"], {expired: [2], revoking: 3})
        const shownRows = rows(list)
        // An expired transfer is dimmed and badged, and still copies.
        verify(part(shownRows[1], "expiredBadge").visible)
        verify(!part(shownRows[0], "expiredBadge").visible)
        mouseClick(shownRows[1], 40, 28)
        compare(copySpy.count, 1)
        compare(copySpy.signalArguments[0][0].id, 2)

        mouseClick(shownRows[2], 40, 28)
        compare(copySpy.count, 1)
    }

    // ---- With a real state ----

    function test_clickCopiesTheLinkAndRevokeRemovesTheTransfer() {
        const state = Fixture.makeState()
        verify(Fixture.signIn())
        const ids = Fixture.createTransfers(2)
        Fixture.refreshTransfers()
        const root = createTemporaryObject(rootComponent, testCase, {appState: state})
        waitForRendering(root)
        let shownRows = H.shown(rows(root))
        compare(shownRows.length, 2)

        mouseClick(shownRows[0], 40, 28)
        compare(state.recentTransfers.copiedTransferId, ids[1])
        verify(Fixture.clipboardText().indexOf("/d/") > 0)
        tryVerify(() => part(shownRows[0], "copiedBadge").visible)

        const older = shownRows[1]
        hover(older)
        mouseClick(part(older, "revokeButton"))
        mouseClick(part(older, "confirmRevokeButton"))
        tryVerify(() => state.recentTransfers.transfers.count === 1, serviceTimeout)
        compare(H.shown(rows(root)).length, 1)
        compare(Fixture.requestCount("/api/transfers/revoke.php"), 1)
    }

    // ---- The QR code ----

    function signedInRoot() {
        const state = Fixture.makeState()
        verify(Fixture.signIn())
        Fixture.createTransfers(2)
        Fixture.refreshTransfers()
        const root = createTemporaryObject(rootComponent, testCase, {appState: state})
        dismissSpy.target = root
        dismissSpy.clear()
        waitForRendering(root)
        compare(H.shown(rows(root)).length, 2)
        return root
    }

    // The QR code takes the main screen's place and shows the row's own link, drawn so that a reader takes
    // it and written under it for screen readers; Escape or the back button returns to the list, and the
    // link is the one the row copies.
    function test_qrCodeShowsTheRowsLinkAndGoesBack_data() {
        return [{tag: "back button"}, {tag: "escape"}]
    }
    function test_qrCodeShowsTheRowsLinkAndGoesBack(data) {
        const root = signedInRoot()
        const row = H.shown(rows(root))[1]
        const title = part(row, "title").text
        hover(row)
        mouseClick(part(row, "qrCodeButton"))
        const view = findChild(root, "qrCodeView")
        verify(view)
        verify(!findChild(root, "transferList").visible)
        const link = findChild(view, "linkText").text
        verify(link.indexOf("/d/") > 0)
        compare(findChild(view, "linkText").Accessible.name, link)
        compare(findChild(view, "linkText").Accessible.description, "Link of " + title)
        compare(findChild(view, "transferTitle").text, title)
        const code = findChild(view, "qrCode")
        compare(code.Accessible.name, "QR code of the link of " + title)
        verify(code.isEncoded)
        waitForRendering(view)
        compare(Fixture.readQrCode(code), link)

        if (data.tag === "escape")
            keyClick(Qt.Key_Escape)
        else
            mouseClick(findChild(view, "backButton"))
        tryVerify(() => findChild(root, "qrCodeView") === null)
        verify(findChild(root, "transferList").visible)
        // Escape went back; it did not close the popover.
        compare(dismissSpy.count, 0)

        mouseClick(H.shown(rows(root))[1], 40, 28)
        compare(Fixture.clipboardText(), link)
    }

    // Files dropped while a QR code is shown start an upload, whose progress takes the screen back.
    function test_uploadClosesTheQrCode() {
        const root = signedInRoot()
        const row = H.shown(rows(root))[0]
        hover(row)
        mouseClick(part(row, "qrCodeButton"))
        verify(findChild(root, "qrCodeView"))

        root.appState.uploads.uploadURLs([Fixture.writeFile("dropped.txt", 100)])
        tryVerify(() => findChild(root, "qrCodeView") === null)
        verify(findChild(root, "transferList").visible)
    }

    // Tab reaches the QR code button, named after its transfer; Escape on the QR code gives the keyboard back
    // to the button, and a second Escape closes the popover.
    function test_keyboardOpensTheQrCodeAndComesBack() {
        const root = signedInRoot()
        const row = H.shown(rows(root))[0]
        part(row, "openButton").forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Tab)
        const button = part(row, "qrCodeButton")
        verify(button.activeFocus)
        compare(button.Accessible.name, "Show QR code of " + part(row, "title").text)
        verify(!button.Accessible.ignored)
        keyClick(Qt.Key_Space)
        const view = findChild(root, "qrCodeView")
        verify(view)
        verify(view.activeFocus)
        keyClick(Qt.Key_Tab)
        verify(findChild(view, "backButton").activeFocus)
        keyClick(Qt.Key_Escape)
        tryVerify(() => findChild(root, "qrCodeView") === null)
        verify(button.activeFocus)
        verify(button.visualFocus)
        compare(dismissSpy.count, 0)
        keyClick(Qt.Key_Escape)
        compare(dismissSpy.count, 1)
    }
}
