import QtQuick 2.5
import QtQuick.Controls 1.2
import QtQml.Models 2.1
import "globals.js" as Global

// One DCP of the catalogue: its card in the grid ("browser") and its page ("fullscreen").
Package {
    id: dcpDelegate
    property var dcp: model.dcp_object

    // The card's line: the first reel that needs attention, or how many wait, or the size
    // of a completed DCP. Reads only what the catalogue objects hold in memory.
    function cardStatus() {
        var size = dcp.getDownloadedSizeUI();
        var found = {};
        var recorded = false;
        var current = dcp === download_mgr.current_dcp;
        var paused = download_mgr.paused;
        var reels = dcp.reels;
        for (var i = 0; i < reels.length; ++i) {
            var reel = reels[i];
            var number = reel.reel_number;
            if (reel.isCorrupted()) {
                found[Global.STATUS_CORRUPTED] = number;
                recorded = true;
                break;
            }
            var checksummed = reel.isChecksummed();
            var downloaded = reel.isDownloaded();
            if (!checksummed && !downloaded) {
                if (current && found[Global.STATUS_DOWNLOADING] === undefined)
                    found[Global.STATUS_DOWNLOADING] = number;
                else
                    found[Global.STATUS_PENDING] = (found[Global.STATUS_PENDING] || 0) + 1;
                recorded = true;
            } else if (downloaded && !checksummed) {
                if (found[Global.STATUS_DOWNLOADING] === undefined && found[Global.STATUS_VALIDATING] === undefined) {
                    found[Global.STATUS_VALIDATING] = number;
                    recorded = true;
                }
            } else if (checksummed && found[Global.STATUS_SYNCING] === undefined && !reel.isSyncedKnown()) {
                found[Global.STATUS_SYNCING] = number;
                recorded = true;
            }
        }
        var text;
        var missing = dcp.missing_reels;
        if (dcp.set_aside !== "" && found[Global.STATUS_CORRUPTED] === undefined) {
            // Passed by until the operator acts: the card says why.
            text = dcp.set_aside;
        } else if (!recorded && missing > 0) {
            // Never complete without a reel it was ordered with.
            text = missing === 1 ? qsTr("Incomplete: %1 reel removed").arg(missing)
                                 : qsTr("Incomplete: %1 reels removed").arg(missing);
        } else if (!recorded) {
            text = Global.DCP_STATUSES[Global.STATUS_COMPLETE] + " " + Global.getUnit(size, 2).join(" ");
        } else if (found[Global.STATUS_CORRUPTED] !== undefined) {
            text = Global.DCP_SHORT_STATUSES[Global.STATUS_CORRUPTED];
        } else {
            // One state, one name: the bar and the page say the same.
            if (found[Global.STATUS_DOWNLOADING] !== undefined && paused)
                text = qsTr("Paused at reel %1").arg(found[Global.STATUS_DOWNLOADING]);
            else if (found[Global.STATUS_DOWNLOADING] !== undefined && download_mgr.activity === "retrying")
                text = qsTr("Waiting to retry reel %1").arg(found[Global.STATUS_DOWNLOADING]);
            else if (found[Global.STATUS_DOWNLOADING] === undefined && found[Global.STATUS_VALIDATING] === undefined
                     && found[Global.STATUS_SYNCING] !== undefined)
                text = qsTr("Waiting for Tarn, reel %1").arg(found[Global.STATUS_SYNCING]);
            // Each state with its reel in one text, so that a language can say it its way.
            var reelTexts = {};
            reelTexts[Global.STATUS_DOWNLOADING] = qsTr("Downloading reel %1");
            reelTexts[Global.STATUS_VALIDATING] = qsTr("Validating reel %1");
            reelTexts[Global.STATUS_SYNCING] = qsTr("Waiting for Tarn reel %1");
            var order = [Global.STATUS_DOWNLOADING, Global.STATUS_VALIDATING, Global.STATUS_SYNCING];
            for (var k = 0; k < order.length && text === undefined; ++k) {
                if (found[order[k]] !== undefined)
                    text = reelTexts[order[k]].arg(found[order[k]]);
            }
            if (text === undefined) {
                var count = found[Global.STATUS_PENDING];
                text = count === 1 ? qsTr("Pending %1 reel").arg(count) : qsTr("Pending %1 reels").arg(count);
            }
        }
        cardBar.content(size, text);
        // A failed DCP stands out in red wherever it is in the grid.
        var failed = found[Global.STATUS_CORRUPTED] !== undefined;
        cardBar.mark = failed ? Global.RED : "transparent";
        cardAlert.visible = failed;
    }

    // After the page closes, and whenever the DCP's state or the current download changes:
    // sizes may have changed with removed reels.
    function refresh() {
        cardBar.max = dcp.getTotalSize();
        cardSize.text = Global.getUnit(cardBar.max, 2).join(" ");
        cardStatus();
    }

    // The page's size line: what is still to fetch of the whole, and the drive's free room.
    function spaceText() {
        var total = dcp.getTotalSize();
        var left = Math.max(0, total - dcp.getDownloadedSizeUI());
        var whole = Global.getUnit(total, 2).join(" ");
        var free = drive_space.bytesAvailable(dcp.download_path);
        var room = free >= 0 ? Global.getUnit(free, 2).join(" ") : "";
        if (left > 0) {
            var rest = Global.getUnit(left, 2).join(" ");
            return room !== "" ? qsTr("Still to fetch %1 of %2; the drive has %3 free").arg(rest).arg(whole).arg(room)
                               : qsTr("Still to fetch %1 of %2").arg(rest).arg(whole);
        }
        return room !== "" ? qsTr("%1, all on the drive; the drive has %2 free").arg(whole).arg(room)
                           : qsTr("%1, all on the drive").arg(whole);
    }

    function showPage() {
        main_window_body.showPage(dcp, index);
    }

    Item {
        id: cell
        Package.name: "browser"
        width: 210
        height: 435

        Rectangle {
            id: card
            objectName: "card"
            width: 200
            height: 400
            color: Global.DCP_BG_COLOR
            // Reached with Tab (the grid scrolls to it); Return, Enter or Space open its page.
            activeFocusOnTab: true
            Keys.onReturnPressed: dcpDelegate.showPage()
            Keys.onEnterPressed: dcpDelegate.showPage()
            Keys.onSpacePressed: dcpDelegate.showPage()
            onActiveFocusChanged: {
                if (activeFocus && cell.GridView.view)
                    cell.GridView.view.positionViewAtIndex(index, GridView.Contain);
            }
            Accessible.role: Accessible.Button
            Accessible.name: dcpDelegate.dcp.friendly_title
            // The whole reason a DCP waits, which the card may cut.
            Accessible.description: dcpDelegate.dcp.set_aside
            Accessible.onPressAction: dcpDelegate.showPage()

            Cover {
                id: cardCover
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                height: 303
                source: dcpDelegate.dcp.image_url
                title: dcpDelegate.dcp.friendly_title
            }

            // The DCP's whole size, on the cover's corner.
            Rectangle {
                anchors.right: cardCover.right
                anchors.top: cardCover.top
                anchors.margins: 6
                width: cardSize.implicitWidth + 10
                height: cardSize.implicitHeight + 4
                radius: 3
                color: "#d0000000"
                Text {
                    id: cardSize
                    objectName: "cardSize"
                    anchors.centerIn: parent
                    color: "white"
                    font.pixelSize: 12
                    textFormat: Text.PlainText
                    text: Global.getUnit(dcpDelegate.dcp.getTotalSize(), 2).join(" ")
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            Text {
                objectName: "cardTitle"
                anchors.top: cardCover.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.margins: 10
                height: 40
                color: Global.DCP_TITLE_COLOR
                font.pixelSize: 15
                font.weight: Font.DemiBold
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                // Qt elides wrapped text only at its end.
                elide: Text.ElideRight
                // Package and portal texts are shown as written, never as markup.
                textFormat: Text.PlainText
                text: dcpDelegate.dcp.friendly_title
            }

            // When the DCP will be on the drive, while the downloads work towards it.
            Text {
                objectName: "cardReady"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: cardBar.top
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                anchors.bottomMargin: 3
                visible: text !== ""
                color: Global.DCP_TITLE_COLOR
                font.pixelSize: 12
                elide: Text.ElideRight
                textFormat: Text.PlainText
                text: ready_times.dcps[dcpDelegate.dcp.id] || ""
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            CustomProgressBar {
                id: cardBar
                objectName: "cardProgress"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 5
                height: 20
                Component.onCompleted: {
                    max = dcpDelegate.dcp.getTotalSize();
                    initial_value = dcpDelegate.dcp.getDownloadedSizeUI();
                    dcpDelegate.cardStatus();
                }
            }

            FocusFrame { outset: 4 }

            Rectangle {
                id: cardAlert
                objectName: "cardAlert"
                anchors.fill: parent
                color: "transparent"
                border.width: 2
                border.color: Global.RED
                visible: false
            }

            MouseArea {
                id: cardMouse
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                hoverEnabled: true
                onClicked: dcpDelegate.showPage()
            }

            // Under the pointer, the whole reason a DCP waits, which its bar may cut.
            Rectangle {
                objectName: "cardReasonTip"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: cardBar.top
                anchors.margins: 5
                height: reasonText.implicitHeight + 10
                visible: cardMouse.containsMouse && dcpDelegate.dcp.set_aside !== ""
                color: Global.DCP_BG_COLOR
                border.width: 1
                border.color: Global.DCP_TITLE_COLOR
                Text {
                    id: reasonText
                    objectName: "cardReasonText"
                    anchors.fill: parent
                    anchors.margins: 5
                    color: Global.DCP_TITLE_COLOR
                    font.pixelSize: 12
                    wrapMode: Text.WordWrap
                    textFormat: Text.PlainText
                    text: dcpDelegate.dcp.set_aside
                }
            }

            Connections {
                target: download_mgr
                function onActivityChanged() { dcpDelegate.cardStatus(); }
            }

            Connections {
                target: dcpDelegate.dcp
                function onFinishedChanged() { dcpDelegate.refresh(); }
                function onReelsChanged() { dcpDelegate.refresh(); }
                function onStatusChanged() { dcpDelegate.refresh(); }
                function onDownloadProgress() { dcpDelegate.cardStatus(); }
                function onDownloadFinished() { dcpDelegate.cardStatus(); }
            }

            Connections {
                target: download_mgr
                function onCurrentDcpChanged() { dcpDelegate.refresh(); }
            }
        }
    }

    Rectangle {
        id: page
        objectName: "detailsPage"
        Package.name: "fullscreen"
        width: detailsList.width
        height: detailsList.height
        visible: index === detailsList.currentIndex && dcpDelegate.dcp === main_window_body.pageDcp
        color: Global.DCP_DETAILS_BG_COLOR

        // The page's content exists only while the page is shown: a catalogue of hundreds
        // of DCPs builds no reel lists nobody looks at.
        Loader {
            anchors.fill: parent
            active: page.visible
            sourceComponent: Component {
                Item {
                    Rectangle {
                        id: panel
                        anchors.right: parent.right
                        anchors.top: parent.top
                        anchors.bottom: parent.bottom
                        width: parent.width - 90
                        color: Global.DCP_DETAILS_BODY_COLOR

                        Rectangle {
                            anchors.left: parent.left
                            anchors.top: parent.top
                            anchors.bottom: parent.bottom
                            width: 1
                            color: Global.DCP_DETAILS_BORDER_COLOR
                        }

                        Item {
                            id: header
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.top: parent.top
                            anchors.margins: 10
                            height: 100

                            Item {
                                id: iconBox
                                anchors.left: parent.left
                                anchors.verticalCenter: parent.verticalCenter
                                width: 50
                                height: 50
                                Image {
                                    anchors.centerIn: parent
                                    width: 40
                                    height: 40
                                    sourceSize.width: 40
                                    sourceSize.height: 40
                                    source: "images/dcp_icon.svg"
                                }
                            }

                            // The title reads in white beside a mark in the title red: red text
                            // would not read well enough on this panel.
                            Rectangle {
                                objectName: "pageTitleMark"
                                anchors.left: iconBox.right
                                anchors.leftMargin: 2
                                anchors.top: titleColumn.top
                                anchors.bottom: titleColumn.bottom
                                width: 4
                                color: Global.DCP_DETAILS_MAIN_TITLE_COLOR
                            }

                            Column {
                                id: titleColumn
                                anchors.left: iconBox.right
                                anchors.leftMargin: 10
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 4
                                Text {
                                    objectName: "pageFriendlyTitle"
                                    width: parent.width
                                    elide: Text.ElideRight
                                    color: Global.DCP_DETAILS_MAIN_TITLE_TEXT_COLOR
                                    font.pixelSize: 30
                                    textFormat: Text.PlainText
                                    text: dcpDelegate.dcp.friendly_title
                                }
                                Text {
                                    objectName: "pageTitle"
                                    width: parent.width
                                    elide: Text.ElideRight
                                    color: "white"
                                    font.pixelSize: 15
                                    textFormat: Text.PlainText
                                    text: dcpDelegate.dcp.title
                                }
                                // What is still to fetch and the room left for it on the drive,
                                // read again every few seconds while the page is open.
                                Text {
                                    id: pageSpace
                                    objectName: "pageSpace"
                                    width: parent.width
                                    elide: Text.ElideRight
                                    color: "white"
                                    font.pixelSize: 13
                                    textFormat: Text.PlainText
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: text
                                    Timer {
                                        interval: 5000
                                        running: true
                                        repeat: true
                                        triggeredOnStart: true
                                        onTriggered: pageSpace.text = dcpDelegate.spaceText()
                                    }
                                }
                            }
                        }

                        Row {
                            id: actions
                            anchors.left: parent.left
                            anchors.top: header.bottom
                            anchors.leftMargin: 10
                            height: 50
                            spacing: 5

                            CustomButton {
                                id: startButton
                                objectName: "startButton"
                                anchors.verticalCenter: parent.verticalCenter
                                width: 150
                                text: qsTr("START DOWNLOAD")
                                // Offered unless the DCP downloads now or is finished; asked
                                // again on every change of either.
                                visible: false
                                function follow() {
                                    visible = dcpDelegate.dcp !== download_mgr.current_dcp && !dcpDelegate.dcp.finished;
                                }
                                Component.onCompleted: follow()
                                Connections {
                                    target: dcpDelegate.dcp
                                    function onFinishedChanged() { startButton.follow(); }
                                    function onReelsChanged() { startButton.follow(); }
                                    function onStatusChanged() { startButton.follow(); }
                                }
                                Connections {
                                    target: download_mgr
                                    function onCurrentDcpChanged() { startButton.follow(); }
                                }
                                onClicked: download_mgr.startDownloading(dcpDelegate.dcp)
                            }

                            CustomButton {
                                objectName: "deleteButton"
                                anchors.verticalCenter: parent.verticalCenter
                                width: 100
                                text: qsTr("DELETE")
                                // The question says what stays on the drive; its default keeps the DCP.
                                onClicked: download_mgr.askToRemoveDownload(dcpDelegate.dcp)
                            }

                            // Why the downloads pass this DCP by, while they do.
                            Text {
                                id: pageSetAside
                                objectName: "pageSetAside"
                                anchors.verticalCenter: parent.verticalCenter
                                visible: text !== ""
                                color: "white"
                                font.pixelSize: 15
                                font.weight: Font.DemiBold
                                textFormat: Text.PlainText
                                text: dcpDelegate.dcp.set_aside
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }

                            Text {
                                objectName: "pageReady"
                                anchors.verticalCenter: parent.verticalCenter
                                visible: text !== ""
                                color: "white"
                                font.pixelSize: 15
                                textFormat: Text.PlainText
                                text: ready_times.dcps[dcpDelegate.dcp.id] || ""
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                        }

                        Rectangle {
                            id: pageCard
                            anchors.left: parent.left
                            anchors.top: actions.bottom
                            anchors.leftMargin: 10
                            anchors.topMargin: 10
                            width: 200
                            height: 350
                            color: Global.DCP_BG_COLOR

                            Cover {
                                id: pageCover
                                anchors.left: parent.left
                                anchors.right: parent.right
                                anchors.top: parent.top
                                height: 303
                                source: dcpDelegate.dcp.image_url
                                title: dcpDelegate.dcp.friendly_title
                            }

                            Text {
                                objectName: "pageCardTitle"
                                anchors.top: pageCover.bottom
                                anchors.left: parent.left
                                anchors.right: parent.right
                                anchors.leftMargin: 10
                                anchors.rightMargin: 10
                                height: 35
                                verticalAlignment: Text.AlignVCenter
                                color: Global.DCP_TITLE_COLOR
                                font.pixelSize: 12
                                font.weight: Font.DemiBold
                                elide: Text.ElideMiddle
                                textFormat: Text.PlainText
                                text: dcpDelegate.dcp.friendly_title
                            }
                        }

                        CustomButton {
                            objectName: "filesButton"
                            anchors.top: pageCard.bottom
                            anchors.topMargin: 50
                            anchors.horizontalCenter: pageCard.horizontalCenter
                            width: 140
                            text: qsTr("GO TO FILES")
                            image: "images/folder.svg"
                            onClicked: Qt.openUrlExternally(Global.folderUrl(dcpDelegate.dcp.download_path + "/" + dcpDelegate.dcp.title,
                                                                             Qt.platform.os === "windows"))
                        }

                        ListView {
                            id: reelList
                            objectName: "reelList"
                            anchors.left: pageCard.right
                            anchors.right: parent.right
                            anchors.top: actions.bottom
                            anchors.bottom: parent.bottom
                            anchors.margins: 10
                            clip: true
                            header: Item { height: 10; width: 1 }
                            model: dcpDelegate.dcp.reels
                            delegate: ReelDelagate {
                                dcp: dcpDelegate.dcp
                            }
                        }
                    }

                    Rectangle {
                        id: closeButton
                        objectName: "closeButton"
                        anchors.right: panel.left
                        anchors.top: parent.top
                        anchors.topMargin: 10
                        width: 50
                        height: 50
                        color: Global.DCP_DETAILS_BTN_CLOSE_BG_COLOR

                        Rectangle { anchors.left: parent.left; anchors.right: parent.right; anchors.top: parent.top; height: 1; color: Global.DCP_DETAILS_BORDER_COLOR }
                        Rectangle { anchors.left: parent.left; anchors.top: parent.top; anchors.bottom: parent.bottom; width: 1; color: Global.DCP_DETAILS_BORDER_COLOR }
                        Rectangle { anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom; height: 1; color: Global.DCP_DETAILS_BORDER_COLOR }

                        Image {
                            anchors.centerIn: parent
                            width: 30
                            height: 30
                            sourceSize.width: 30
                            sourceSize.height: 30
                            source: "images/cross_white.svg"
                        }

                        function close() {
                            dcpDelegate.refresh();
                            main_window_body.state = "all";
                        }
                        // The page opens with the keyboard here: Return closes it again, Tab
                        // goes on to its buttons and reels.
                        activeFocusOnTab: true
                        Component.onCompleted: forceActiveFocus()
                        Keys.onReturnPressed: close()
                        Keys.onEnterPressed: close()
                        Keys.onSpacePressed: close()
                        Accessible.role: Accessible.Button
                        Accessible.name: qsTr("Close")
                        Accessible.onPressAction: close()

                        // Escape closes the page too (the schedule dialog, when open, takes it).
                        Shortcut {
                            sequence: "Escape"
                            enabled: !speedScheduleDialog.visible
                            onActivated: closeButton.close()
                        }

                        FocusFrame { outset: -3 }

                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: closeButton.close()
                        }
                    }
                }
            }
        }
    }
}
