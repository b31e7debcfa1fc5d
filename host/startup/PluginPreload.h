#pragma once

// Maps the Qt Quick import plugins the client's first screen imports (and the libraries they
// pull in), so that the QML type loader finds them loaded instead of linking them itself
// while the first screen waits. Safe to run on any thread; a plugin that is missing is
// skipped, and the type loader then loads (or reports) it as usual.
void preloadQmlPlugins();
