import QtQuick
import QtTest
import Corvex.Views
import CorvexTest
import "helpers.js" as H

// The upload panel drawing one snapshot at a time.
TestCase {
    id: testCase

    name: "UploadProgressView"
    width: 320
    height: 800
    visible: true
    when: windowShown

    Component {
        id: panelComponent

        UploadProgressView {
            width: 320
        }
    }

    SignalSpy {
        id: spy
    }

    function makePanel(fields) {
        return createTemporaryObject(panelComponent, testCase, {snapshot: Fixture.snapshot(fields)})
    }
    function child(panel, name) {
        return findChild(panel, name)
    }

    function test_title_data() {
        return [
            {tag: "no name yet, preparing", fields: {phase: "preparing"}, title: "Preparing…"},
            {tag: "no name yet, uploading", fields: {phase: "uploading"}, title: "Uploading…"},
            {tag: "no name yet, waiting for the network", fields: {phase: "waitingForNetwork"},
             title: "Waiting for the network…"},
            {tag: "no name yet, assembling", fields: {phase: "assembling"}, title: "Processing file…"},
            {tag: "no name yet, finalizing", fields: {phase: "finalizing"}, title: "Creating link…"},
            {tag: "one file", fields: {phase: "uploading", currentFileName: "a.pdf", totalFiles: 1}, title: "a.pdf"},
            {tag: "file count unknown", fields: {phase: "preparing", currentFileName: "a.pdf", totalFiles: 0},
             title: "a.pdf"},
            {tag: "third of five", fields: {phase: "uploading", currentFileName: "a.pdf", currentFileIndex: 2,
                                            totalFiles: 5}, title: "a.pdf (3/5)"},
            {tag: "second of two", fields: {phase: "assembling", currentFileName: "b.txt", currentFileIndex: 1,
                                            totalFiles: 2}, title: "b.txt (2/2)"}
        ]
    }
    function test_title(data) {
        const panel = makePanel(data.fields)
        compare(child(panel, "phaseTitle").text, data.title)
    }

    function test_percentageOnlyWhileUploading_data() {
        return [
            {tag: "preparing", phase: "preparing", percentage: false},
            {tag: "uploading", phase: "uploading", percentage: true},
            {tag: "waiting for the network", phase: "waitingForNetwork", percentage: false},
            {tag: "assembling", phase: "assembling", percentage: false},
            {tag: "finalizing", phase: "finalizing", percentage: false}
        ]
    }
    function test_percentageOnlyWhileUploading(data) {
        const panel = makePanel({phase: data.phase, currentFileName: "a.pdf", totalFiles: 1,
                                 fractionCompleted: 0.424, bytesUploaded: 424, totalBytes: 1000})
        compare(child(panel, "percentage").visible, data.percentage)
        compare(child(panel, "phaseSpinner").visible, !data.percentage)
        compare(child(panel, "phaseSpinner").running, !data.percentage)
        compare(child(panel, "percentage").text, "42%")
        verify(child(panel, "cancelButton").visible)
    }

    function test_fractionIsDrawnWithinTheBar_data() {
        return [
            {tag: "above one", fraction: 1.7, position: 1},
            {tag: "below zero", fraction: -0.3, position: 0},
            {tag: "not a number", fraction: Number.NaN, position: 0},
            {tag: "inside", fraction: 0.25, position: 0.25}
        ]
    }
    function test_fractionIsDrawnWithinTheBar(data) {
        const panel = makePanel({phase: "uploading", fractionCompleted: data.fraction})
        compare(child(panel, "progressBar").visualPosition, data.position)
    }

    function test_bottomRowFallsBackToTheStatus() {
        let panel = makePanel({phase: "uploading", currentFileName: "a.pdf"})
        compare(child(panel, "progressText").text, "Uploading…")
        verify(!child(panel, "speedText").visible)

        panel = makePanel({phase: "uploading", bytesUploaded: 1200000, totalBytes: 3400000,
                           speedBytesPerSecond: 2.5 * 1024 * 1024})
        compare(child(panel, "progressText").text, "1.2 MB / 3.4 MB")
        compare(child(panel, "speedText").text, "2.5 MB/s")
        verify(child(panel, "speedText").visible)
    }

    // While the service is out of reach the panel says so where the bytes and the speed were, and the
    // bar keeps what was sent.
    function test_waitingForTheNetworkIsShown() {
        const panel = makePanel({phase: "waitingForNetwork", currentFileName: "a.pdf", totalFiles: 1,
                                 fractionCompleted: 0.424, bytesUploaded: 1200000, totalBytes: 3400000,
                                 speedBytesPerSecond: 2.5 * 1024 * 1024})
        compare(child(panel, "phaseTitle").text, "a.pdf")
        compare(child(panel, "progressText").text, "Waiting for the network…")
        verify(!child(panel, "speedText").visible)
        verify(child(panel, "progressBar").visible)
        compare(child(panel, "progressBar").value, 0.424)
        verify(child(panel, "cancelButton").visible)
    }

    function test_cancelReportsTheChoice() {
        const panel = makePanel({phase: "uploading"})
        spy.target = panel
        spy.signalName = "cancel"
        spy.clear()
        mouseClick(child(panel, "cancelButton"))
        compare(spy.count, 1)
    }

    function test_pauseWhileUnderWayOnly_data() {
        return [
            {tag: "preparing", phase: "preparing", pause: true},
            {tag: "uploading", phase: "uploading", pause: true},
            {tag: "assembling", phase: "assembling", pause: true},
            {tag: "finalizing", phase: "finalizing", pause: false},
            {tag: "paused", phase: "paused", pause: false}
        ]
    }
    function test_pauseWhileUnderWayOnly(data) {
        const panel = makePanel({phase: data.phase, currentFileName: "a.pdf", totalFiles: 1})
        compare(child(panel, "pauseButton").visible, data.pause)
        compare(child(panel, "pauseButton").Accessible.name, "Pause upload")
        compare(child(panel, "resumeButton").visible, data.phase === "paused")
        verify(child(panel, "cancelButton").visible)
    }

    function test_pausedSaysSoAndOffersResume() {
        const panel = makePanel({phase: "paused", currentFileName: "a.pdf", totalFiles: 1, fractionCompleted: 0.424,
                                 bytesUploaded: 424, totalBytes: 1000, speedBytesPerSecond: 2.5 * 1024 * 1024})
        compare(child(panel, "pausedText").text, "Paused")
        verify(child(panel, "pausedText").visible)
        compare(child(panel, "percentage").text, "42%")
        verify(child(panel, "progressBar").visible)
        verify(!child(panel, "phaseSpinner").visible)
        verify(!child(panel, "speedText").visible)
        spy.target = panel
        spy.signalName = "resume"
        spy.clear()
        mouseClick(child(panel, "resumeButton"))
        compare(spy.count, 1)
        // From the keyboard too.
        child(panel, "resumeButton").forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Space)
        compare(spy.count, 2)
    }

    function test_pauseReportsTheChoice() {
        const panel = makePanel({phase: "uploading"})
        spy.target = panel
        spy.signalName = "pause"
        spy.clear()
        mouseClick(child(panel, "pauseButton"))
        compare(spy.count, 1)
        child(panel, "pauseButton").forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Space)
        compare(spy.count, 2)
    }

    function test_failedWithRetry() {
        const panel = makePanel({phase: "failed", message: "Upload failed (HTTP 500)", canRetry: true})
        verify(!child(panel, "progressBar").visible)
        compare(child(panel, "failureMessage").text, "Upload failed (HTTP 500)")
        const retry = child(panel, "retryButton")
        verify(retry.visible)
        spy.target = panel
        spy.signalName = "retry"
        spy.clear()
        mouseClick(retry)
        compare(spy.count, 1)

        spy.signalName = "dismissError"
        spy.clear()
        mouseClick(child(panel, "dismissButton"))
        compare(spy.count, 1)
    }

    function test_failedWithoutRetryOffersOnlyDismiss() {
        const panel = makePanel({phase: "failed", message: "Too large", canRetry: false})
        verify(!child(panel, "retryButton").visible)
        verify(child(panel, "dismissButton").visible)
    }

    function test_longMessageGrowsThePanel() {
        const brief = makePanel({phase: "failed", message: "Short.", canRetry: true})
        const lines = []
        for (let i = 0; i < 30; ++i)
            lines.push("Line " + i + " of what the service said.")
        const lengthy = makePanel({phase: "failed", message: lines.join("\n"), canRetry: true})
        verify(lengthy.implicitHeight > brief.implicitHeight + 25 * 10)
        const view = child(lengthy, "failureMessageView")
        compare(view.height, view.contentHeight)
        verify(!view.interactive)
    }

    function test_messageBeyondTheMaximumScrolls() {
        let page = "<!doctype html><html><body>"
        while (page.length < 300 * 1024)
            page += "<p>Bad gateway: the upstream service did not answer in time.</p>\n"
        page += "</body></html>"
        const panel = createTemporaryObject(panelComponent, testCase, {
            maximumHeight: 400,
            snapshot: Fixture.snapshot({phase: "failed", message: page, canRetry: true})
        })
        verify(panel.implicitHeight <= 400)
        verify(panel.implicitHeight > 300)
        const view = child(panel, "failureMessageView")
        verify(view.interactive)
        verify(view.contentHeight > 10 * view.height)
        // Shown as it came, markup and all.
        compare(child(panel, "failureMessage").length, page.length)
    }
}
