#pragma once

#include <QLoggingCategory>

// The host's log lines ("app_lib", as the host has always logged them).
Q_DECLARE_LOGGING_CATEGORY(lcAppLib)
