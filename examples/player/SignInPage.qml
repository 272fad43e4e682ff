import QtQuick
import QtQuick.Controls
import Zarvo

// Signing in: the server's address and an API token made in its web interface. Another address
// than the last one starts without the last one's credentials.
FocusScope {
    id: page

    required property RommSession session
    required property CurrentUser user

    signal signInRequested(string address, string token)

    onVisibleChanged: {
        if (visible) {
            address.text = String(session.baseUrl)
            token.text = ""
            (address.text === "" ? address : token).forceActiveFocus()
        }
    }

    Rectangle {
        anchors.centerIn: parent
        width: Theme.menuWidth
        height: column.implicitHeight + 2 * Theme.pageMargin
        radius: Theme.radius
        color: Theme.surface

        Column {
            id: column

            anchors.fill: parent
            anchors.margins: Theme.pageMargin
            spacing: Theme.spacing

            Text {
                text: qsTr("Sign in to your RomM server")
                color: Theme.text
                font.pixelSize: 20
                font.bold: true
            }
            TextField {
                id: address

                width: parent.width
                placeholderText: qsTr("Server address, such as http://romm.local:8080")
                KeyNavigation.down: token
                Keys.onReturnPressed: token.forceActiveFocus()
            }
            TextField {
                id: token

                width: parent.width
                placeholderText: qsTr("API token")
                echoMode: TextInput.Password
                KeyNavigation.up: address
                KeyNavigation.down: signIn
                Keys.onReturnPressed: signIn.clicked()
            }
            Button {
                id: signIn

                text: qsTr("Sign in")
                enabled: address.text !== "" && token.text !== ""
                KeyNavigation.up: token
                Keys.onReturnPressed: clicked()
                onClicked: page.signInRequested(address.text.trim(), token.text.trim())
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                color: page.user.errorString !== "" ? Theme.danger : Theme.textDim
                text: page.user.errorString !== "" ? page.user.errorString
                    : qsTr("Make a token in the server's web interface, under your user's settings.")
            }
        }
    }
}
