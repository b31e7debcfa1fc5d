#pragma once

#include <QLoggingCategory>

// The application shell's log lines; "parlora.app.debug=true" in QT_LOGGING_RULES shows all.
Q_DECLARE_LOGGING_CATEGORY(lcApp)
