pragma Singleton
import QtQuick
import Parlora.Shell

// Dictionary lookups for bindings: reading the language revision makes every binding
// that calls t() render again when the language changes.
QtObject {
    function t(key, params) {
        App.languageRevision
        return App.translate(key, params === undefined ? {} : params)
    }
    // The text in the language's capitals.
    function upper(text) {
        App.languageRevision
        return App.i18n.upperText(text)
    }
}
