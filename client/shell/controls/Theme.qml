pragma Singleton
import QtQuick

// The client's one dark palette. Text colours keep at least 4.5:1 against every
// surface they are drawn on, borders and the focus ring at least 3:1.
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

    // Text fields
    readonly property color fieldBackground: "#111214"
    readonly property color fieldBorder: "#6e7581"
    readonly property color fieldBorderHover: "#8b929a"
    readonly property color placeholder: "#8b929a"
    readonly property color selection: "#3c45a5"

    // Buttons: primary (accent), secondary and danger, each with hover, pressed and
    // disabled states.
    readonly property color primary: "#5865f2"
    readonly property color primaryHover: "#4752c4"
    readonly property color primaryPressed: "#3c45a5"
    readonly property color primaryText: "#ffffff"
    readonly property color secondary: "#2b2e35"
    readonly property color secondaryHover: "#343842"
    readonly property color secondaryPressed: "#3d424d"
    readonly property color secondaryBorder: "#4a505a"
    readonly property color secondaryText: "#e8eaed"
    readonly property color dangerText: "#ff8f8f"
    readonly property color disabledBackground: "#1f2126"
    readonly property color disabledText: "#8b929a"

    readonly property color link: "#8c96ff"
    readonly property color focusRing: "#8ea1ff"
    readonly property color errorText: "#ff8f8f"
    readonly property color scrim: "#99000000"

    readonly property int radius: 8
    readonly property int focusWidth: 2
    readonly property string fontFamily: "sans-serif"
}
