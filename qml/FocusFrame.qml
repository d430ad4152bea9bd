import QtQuick 2.3

// The white frame around the control that has the keyboard's focus; it reads on every
// background of the window. A child of the control it marks, after its content.
Rectangle {
    objectName: "focusFrame"
    property real outset: 0
    anchors.fill: parent
    anchors.margins: -outset
    color: "transparent"
    border.width: 2
    border.color: "white"
    visible: parent.activeFocus
}
