#pragma once

#include <QLoggingCategory>

// Warnings and above by default; enable "parlora.hub.debug=true" for the protocol trace.
Q_DECLARE_LOGGING_CATEGORY(lcHub)
