import QtQuick
import Parlora.Shell
import Parlora.Session

// The sign-in screen bound to the client; the root loads it from this file when the user
// is signed out, so a signed-in start never loads its controls.
SignInScreen {
    objectName: "signInScreen"
    session: App.session
    api: App.api
}
