import QtQuick
import QtTest
import Corvex.Views
import CorvexTest
import "helpers.js" as H

// The settings screen against a real state, its preferences and the autostart entry.
TestCase {
    id: testCase

    name: "SettingsView"
    width: 320
    height: 700
    visible: true
    when: windowShown

    readonly property int serviceTimeout: 20000

    Component {
        id: settingsComponent

        SettingsView {
            width: 320
        }
    }
    Component {
        id: rootComponent

        PopoverRootView {}
    }

    function makeSettings(state) {
        const view = createTemporaryObject(settingsComponent, testCase, {appState: state})
        waitForRendering(view)
        return view
    }
    // Signed in on a plan of the service.
    function signedIn(fields) {
        const state = Fixture.makeState()
        if (fields)
            verify(Fixture.configureUser(fields))
        verify(Fixture.signIn())
        return state
    }
    function entries(view) {
        const picker = findChild(view, "retentionPicker")
        const texts = []
        for (let i = 0; i < picker.count; ++i)
            texts.push(picker.textAt(i))
        return texts
    }

    function test_retentionEntries_data() {
        const free = ["1 day", "3 days", "5 days", "7 days", "10 days"]
        const paid = free.concat(["15 days", "30 days"])
        return [
            {tag: "free plan", plan: "free", entries: free},
            {tag: "Pro", plan: "Pro", entries: paid},
            {tag: "ENTERPRISE", plan: "ENTERPRISE", entries: paid},
            {tag: "business", plan: "business", entries: paid},
            {tag: "brand", plan: "brand", entries: paid},
            {tag: "unknown plan", plan: "starter", entries: free},
            {tag: "no user", plan: null, entries: free}
        ]
    }
    function test_retentionEntries(data) {
        const state = data.plan === null ? Fixture.makeState() : signedIn({plan: data.plan})
        const view = makeSettings(state)
        compare(entries(view), data.entries)
        compare(findChild(view, "accountBlock").visible, data.plan !== null)
        if (data.plan !== null)
            compare(findChild(view, "planBadge").text, data.entries.length === 7 ? "Pro" : "Free")
    }

    function test_storedRetentionOutsideTheChoicesSelectsNothing() {
        const state = signedIn({plan: "free"})
        state.settings.retentionDays = 30
        const view = makeSettings(state)
        const picker = findChild(view, "retentionPicker")
        compare(picker.currentIndex, -1)
        compare(picker.displayText, "")
    }

    function test_pickerFollowsAndSetsTheRetention() {
        const state = signedIn({plan: "pro"})
        state.settings.retentionDays = 7
        const view = makeSettings(state)
        const picker = findChild(view, "retentionPicker")
        compare(picker.displayText, "7 days")

        picker.forceActiveFocus()
        keyClick(Qt.Key_Down)
        compare(state.settings.retentionDays, 10)
        compare(picker.displayText, "10 days")
        // A change from elsewhere still shows.
        state.settings.retentionDays = 1
        compare(picker.displayText, "1 day")
        compare(picker.currentIndex, 0)
    }

    function test_accountBlock() {
        const state = signedIn({plan: "pro", points_balance: 12800,
                                brand_portal: {slug: "northwind", company_name: "Northwind Studio",
                                               brand_color: "#d6374f"}})
        const view = makeSettings(state)
        compare(findChild(view, "accountEmail").text, "ann@example.com")
        compare(findChild(view, "planBadge").text, "Pro")
        compare(findChild(view, "pointsBadge").text, "12,800 points")
        compare(findChild(view, "brandPortalName").text, "Northwind Studio")
        verify(findChild(view, "brandPortalName").visible)

        mouseClick(findChild(view, "openWebButton"))
        compare(Fixture.openedUrls().length, 1)
        verify(Fixture.openedUrls()[0].endsWith("/northwind"))
    }

    function test_switchesAreBoundToThePreferences() {
        const state = signedIn()
        const view = makeSettings(state)
        const autoCopy = findChild(view, "autoCopySwitch")
        const receipt = findChild(view, "emailReceiptSwitch")
        compare(autoCopy.checked, state.settings.autoCopyLink)
        compare(receipt.checked, state.settings.sendEmailReceipt)
        const before = state.settings.autoCopyLink
        const receiptBefore = state.settings.sendEmailReceipt
        mouseClick(autoCopy)
        compare(state.settings.autoCopyLink, !before)
        mouseClick(receipt)
        compare(state.settings.sendEmailReceipt, !receiptBefore)
        compare(receipt.checked, !receiptBefore)
        state.settings.autoCopyLink = before
        compare(autoCopy.checked, before)
    }

    // The cap's choices read as a user says them; a choice is stored at once, and a stored value that is
    // not offered shows as no cap.
    function test_uploadRateCap() {
        const state = signedIn()
        const view = makeSettings(state)
        const picker = findChild(view, "rateCapPicker")
        const texts = []
        for (let i = 0; i < picker.count; ++i)
            texts.push(picker.textAt(i))
        compare(texts, ["No limit", "256 KB/s", "512 KB/s", "1 MB/s", "2 MB/s", "5 MB/s", "10 MB/s", "20 MB/s",
                        "50 MB/s"])
        compare(picker.displayText, "No limit")
        picker.activated(7)
        compare(state.settings.uploadRateCap, 20 * 1024 * 1024)
        compare(picker.displayText, "20 MB/s")
        state.settings.uploadRateCap = 1234
        compare(state.settings.uploadRateCap, 0)
        compare(picker.displayText, "No limit")
    }

    function test_keepAwakeSwitch() {
        const state = signedIn()
        const view = makeSettings(state)
        const toggle = findChild(view, "keepAwakeSwitch")
        verify(state.settings.keepAwakeWhileUploading)
        verify(toggle.checked)
        mouseClick(toggle)
        verify(!state.settings.keepAwakeWhileUploading)
        verify(!toggle.checked)
        mouseClick(toggle)
        verify(state.settings.keepAwakeWhileUploading)
    }

    function test_launchAtLogin() {
        const state = signedIn()
        let view = makeSettings(state)
        const toggle = findChild(view, "launchAtLoginSwitch")
        verify(!toggle.checked)
        mouseClick(toggle)
        verify(toggle.checked)
        verify(Fixture.launchAtLoginEnabled())
        // Read from the system each time the screen is built.
        view.destroy()
        tryVerify(() => findChild(testCase, "launchAtLoginSwitch") === null)
        view = makeSettings(state)
        verify(findChild(view, "launchAtLoginSwitch").checked)
        mouseClick(findChild(view, "launchAtLoginSwitch"))
        verify(!Fixture.launchAtLoginEnabled())
        verify(!findChild(view, "launchAtLoginSwitch").checked)
    }

    function test_refusedLaunchAtLoginTurnsTheSwitchBack() {
        const state = signedIn()
        const view = makeSettings(state)
        const toggle = findChild(view, "launchAtLoginSwitch")
        Fixture.refuseAutostart(true)
        mouseClick(toggle)
        verify(!toggle.checked)
        verify(!view.launchAtLogin)
        verify(!Fixture.launchAtLoginEnabled())
        Fixture.refuseAutostart(false)
    }

    function test_leavingTheSettings_data() {
        return [{tag: "back button"}, {tag: "escape"}]
    }
    function test_leavingTheSettings(data) {
        const state = signedIn()
        state.showingSettings = true
        const root = createTemporaryObject(rootComponent, testCase, {appState: state})
        waitForRendering(root)
        compare(findChild(root, "screen").item.objectName, "settingsScreen")
        if (data.tag === "escape")
            keyClick(Qt.Key_Escape)
        else
            mouseClick(findChild(root, "backButton"))
        verify(!state.showingSettings)
        compare(findChild(root, "screen").item.objectName, "mainScreen")
    }

    function test_signOut() {
        const state = signedIn()
        state.showingSettings = true
        const root = createTemporaryObject(rootComponent, testCase, {appState: state})
        waitForRendering(root)
        mouseClick(findChild(root, "logoutButton"))
        tryVerify(() => !state.session.isAuthenticated, serviceTimeout)
        compare(findChild(root, "screen").item.objectName, "authScreen")
        compare(Fixture.requestCount("/api/desktop/logout.php"), 1)
    }
}
