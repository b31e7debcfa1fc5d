pragma Singleton
import QtQuick

QtObject {
    readonly property color background: "#111214"
    readonly property color surface: "#1b1d21"
    readonly property color surfaceRaised: "#24272c"
    readonly property color border: "#2f333a"
    readonly property color text: "#e8eaed"
    readonly property color textMuted: "#9aa0a6"
    readonly property color accent: "#5865f2"
    readonly property color success: "#3ba55d"
    readonly property color danger: "#ed4245"
    readonly property color warning: "#faa61a"
    readonly property int radius: 8
    readonly property string fontFamily: "sans-serif"
}
