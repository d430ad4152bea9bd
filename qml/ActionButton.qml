import QtQuick 2.3

// A small square button showing an image; `name` is what a screen reader says of it.
Rectangle {
    id: action
    property url image: ""
    property string name: ""
    signal clicked()

    width: 30
    height: 30
    color: "red"

    activeFocusOnTab: true
    Keys.onReturnPressed: action.clicked()
    Keys.onEnterPressed: action.clicked()
    Keys.onSpacePressed: action.clicked()
    Accessible.role: Accessible.Button
    Accessible.name: action.name
    Accessible.onPressAction: action.clicked()

    Image {
        anchors.fill: parent
        anchors.margins: 5
        sourceSize.width: 40
        sourceSize.height: 40
        fillMode: Image.PreserveAspectFit
        source: action.image
    }

    FocusFrame { outset: 2 }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: action.clicked()
    }
}
