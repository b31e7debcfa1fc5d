#pragma once

#include <QLoggingCategory>

// Warnings and above by default; "parlora.presence.debug=true" shows the rest.
Q_DECLARE_LOGGING_CATEGORY(lcPresence)
