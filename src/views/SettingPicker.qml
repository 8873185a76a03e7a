pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Corvex.Views

// A preference chosen from a short list: its label takes the flexible space (a longer translation wraps),
// the picker on the trailing side shows the stored value, or nothing when the list does not offer it.
RowLayout {
    id: row

    required property string label
    // The picker's object name, by which tests and tools find it.
    required property string pickerName
    required property var choices
    // How each choice reads, in the order of `choices`.
    required property list<string> choiceTexts
    required property var value

    signal chosen(var choice)

    TextLabel {
        Layout.fillWidth: true
        text: row.label
        size: SystemStyle.textControl
        wrapMode: Text.Wrap
    }
    ComboBox {
        id: picker

        objectName: row.pickerName
        Layout.preferredWidth: SystemStyle.settingPickerWidth
        model: row.choices
        currentIndex: row.choices.indexOf(row.value)
        displayText: currentIndex >= 0 ? textAt(currentIndex) : ""
        font.pointSize: SystemStyle.pointSize(SystemStyle.textControl)
        Accessible.name: row.label
        delegate: MenuItem {
            required property int index

            width: ListView.view.width
            text: row.choiceTexts[index]
            font.weight: picker.currentIndex === index ? Font.DemiBold : Font.Normal
            highlighted: picker.highlightedIndex === index
        }
        onActivated: index => row.chosen(row.choices[index])

        function textAt(index) {
            return row.choiceTexts[index]
        }
    }
}
