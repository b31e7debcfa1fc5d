import QtQuick

// A decorative icon from the client's own SVG assets (never a font glyph the system may
// lack), drawn at `size` pixels. Each icon is drawn in the palette colour of its place.
Image {
    id: icon
    property string name
    property int size: 16

    width: size
    height: size
    sourceSize.width: icon.size
    sourceSize.height: icon.size
    source: name.length > 0 ? "qrc:/parlora/icons/" + name + ".svg" : ""
    fillMode: Image.PreserveAspectFit
    smooth: true
    Accessible.ignored: true
}
