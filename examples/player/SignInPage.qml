import QtQuick
import QtQuick.Controls
import Zarvo

// Signing in: the server's address and an API token made in its web interface. Another address
// than the last one starts without the last one's credentials.
FocusScope {
    id: page

    required property RommSession session
    required property CurrentUser user

    // Whether the user tried here: until then the server's answer to no sign-in is no news.
    property bool tried: false

    signal signInRequested(string address, string token)

    function prepare() {
        if (!visible)
            return
        address.text = String(session.baseUrl)
        token.text = ""
        ;(address.text === "" ? address : token).forceActiveFocus()
    }

    onVisibleChanged: prepare()
    Component.onCompleted: prepare()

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
                onClicked: {
                    page.tried = true
                    page.signInRequested(address.text.trim(), token.text.trim())
                }
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                readonly property bool failed: page.tried && page.user.errorString !== ""

                color: failed ? Theme.danger : Theme.textDim
                text: failed ? page.user.errorString
                    : qsTr("Make a token in the server's web interface, under your user's settings.")
            }
        }
    }
}
