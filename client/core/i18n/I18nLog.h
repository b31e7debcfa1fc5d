#pragma once

#include <QLoggingCategory>

// Warnings and above by default; "parlora.i18n.debug=true" in QT_LOGGING_RULES shows the rest.
Q_DECLARE_LOGGING_CATEGORY(lcI18n)
