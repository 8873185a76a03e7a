import QtQuick
import QtTest
import Corvex.Views
import CorvexTest
import "helpers.js" as H

// The sign-in screen against a real state and the service's codes.
TestCase {
    id: testCase

    name: "AuthView"
    width: 320
    height: 600
    visible: true
    when: windowShown

    readonly property int serviceTimeout: 20000
    readonly property string address: "ann@example.com"

    Component {
        id: rootComponent

        PopoverRootView {}
    }

    function makeRoot(state) {
        const root = createTemporaryObject(rootComponent, testCase, {appState: state})
        root.forceActiveFocus()
        waitForRendering(root)
        return root
    }
    // A root on the code step, the code sent to `address`.
    function atCodeStep(state) {
        const root = makeRoot(state)
        state.session.authEmail = address
        state.session.startRequestOTP()
        tryCompare(state.session, "authStep", Session.OtpEntry, serviceTimeout)
        tryCompare(state.session, "isAuthBusy", false, serviceTimeout)
        const field = findChild(root, "codeField")
        tryVerify(() => field.activeFocus)
        return root
    }
    function typeText(text) {
        for (const character of text)
            keyClick(character)
    }
    // The wrong code differs from the right one in its last digit.
    function wrongCode() {
        const code = Fixture.lastCode()
        return code.slice(0, 5) + (code[5] === "0" ? "1" : "0")
    }

    function test_emailStep() {
        const state = Fixture.makeState()
        const root = makeRoot(state)
        const field = findChild(root, "emailField")
        const submit = findChild(root, "submitButton")
        compare(findChild(root, "heading").text, "Sign in")
        verify(field.activeFocus)
        verify(!submit.enabled)

        // Blank space is no address.
        typeText("   ")
        compare(state.session.authEmail, "   ")
        verify(!submit.enabled)
        field.selectAll()
        typeText(address)
        compare(state.session.authEmail, address)
        verify(submit.enabled)

        keyClick(Qt.Key_Return)
        verify(state.session.isAuthBusy)
        verify(!submit.enabled)
        compare(submit.text, "Sending…")
        tryCompare(state.session, "authStep", Session.OtpEntry, serviceTimeout)
        compare(findChild(root, "heading").text, "Check your email")
        compare(findChild(root, "codeSubtitle").text, "We sent a code to ann@example.com. Enter it below.")
    }

    function test_pastedCodeIsFilteredAndSubmittedAtOnce() {
        const state = Fixture.makeState()
        const root = atCodeStep(state)
        const code = Fixture.lastCode()
        Fixture.setClipboardText(" " + code.slice(0, 2) + " " + code.slice(2, 4) + "-" + code.slice(4) + " ")
        keySequence(StandardKey.Paste)
        compare(findChild(root, "codeField").text, code)
        // Submitted without Return or a click.
        verify(state.session.isAuthBusy)
        tryVerify(() => state.session.isAuthenticated, serviceTimeout)
        tryCompare(findChild(root, "screen").item, "objectName", "mainScreen")
    }

    function test_typedCodeKeepsSixNumbersOnly() {
        const state = Fixture.makeState()
        const root = atCodeStep(state)
        const field = findChild(root, "codeField")
        const verifications = Fixture.requestCount(H.verifyPath)
        typeText("1a2-b3 4")
        compare(field.text, "1234")
        verify(!findChild(root, "submitButton").enabled)

        field.selectAll()
        keyClick(Qt.Key_Delete)
        compare(field.text, "")
        const wrong = wrongCode()
        typeText(wrong)
        compare(field.text, wrong)
        tryVerify(() => findChild(root, "authError").visible, serviceTimeout)
        compare(findChild(root, "authError").text, "Invalid code.")
        compare(Fixture.requestCount(H.verifyPath), verifications + 1)
        // A seventh digit is cut off.
        tryCompare(state.session, "isAuthBusy", false, serviceTimeout)
        keyClick(Qt.Key_End)
        typeText("9")
        compare(field.text, wrong)
    }

    function test_returnWithAShortCodeChangesNothing() {
        const state = Fixture.makeState()
        const root = atCodeStep(state)
        const verifications = Fixture.requestCount(H.verifyPath)
        const code = Fixture.lastCode()
        typeText(code.slice(0, 3))
        keyClick(Qt.Key_Return)
        compare(findChild(root, "codeField").text, code.slice(0, 3))
        compare(state.session.authStep, Session.OtpEntry)
        // A verification goes busy before it sends: none started.
        verify(!state.session.isAuthBusy)
        verify(!findChild(root, "authError").visible)
        compare(Fixture.requestCount(H.verifyPath), verifications)

        // The rest of the code signs in.
        typeText(code.slice(3))
        tryVerify(() => state.session.isAuthenticated, serviceTimeout)
    }

    function test_pendingFilesNoteOnBothSteps() {
        const state = Fixture.makeState()
        state.uploads.uploadURLs([Fixture.writeFile("a.txt", 10), Fixture.writeFile("b.txt", 10), Fixture.writeFile("c.txt", 10)])
        const root = makeRoot(state)
        verify(findChild(root, "pendingFilesNote").visible)
        compare(findChild(root, "pendingFilesText").text, "3 files will upload after you sign in.")

        state.session.authEmail = address
        state.session.startRequestOTP()
        tryCompare(state.session, "authStep", Session.OtpEntry, serviceTimeout)
        verify(findChild(root, "pendingFilesNote").visible)
        compare(findChild(root, "pendingFilesText").text, "3 files will upload after you sign in.")
    }

    function test_noNoteWithoutPendingFiles() {
        const root = makeRoot(Fixture.makeState())
        verify(!findChild(root, "pendingFilesNote").visible)
    }

    function test_changeEmailKeepsTheAddress() {
        const state = Fixture.makeState()
        const root = atCodeStep(state)
        typeText(wrongCode())
        tryVerify(() => findChild(root, "authError").visible, serviceTimeout)
        tryCompare(state.session, "isAuthBusy", false, serviceTimeout)

        mouseClick(findChild(root, "changeEmailButton"))
        compare(state.session.authStep, Session.EmailEntry)
        // The field takes the keyboard once it is shown.
        tryVerify(() => findChild(root, "emailField").activeFocus)
        compare(findChild(root, "emailField").text, address)
        verify(!findChild(root, "authError").visible)
        // The code typed before is gone when the code step comes back.
        keyClick(Qt.Key_Return)
        tryCompare(state.session, "authStep", Session.OtpEntry, serviceTimeout)
        compare(findChild(root, "codeField").text, "")
    }

    function test_resendEmptiesTheFieldAndSendsANewCode() {
        const state = Fixture.makeState()
        const root = atCodeStep(state)
        const sent = Fixture.requestCount(H.sendCodePath)
        typeText("12")
        mouseClick(findChild(root, "resendCodeButton"))
        compare(findChild(root, "codeField").text, "")
        verify(state.session.isAuthBusy)
        verify(!findChild(root, "resendCodeButton").enabled)
        tryCompare(state.session, "isAuthBusy", false, serviceTimeout)
        compare(Fixture.requestCount(H.sendCodePath), sent + 1)
        compare(state.session.authStep, Session.OtpEntry)
    }
}
