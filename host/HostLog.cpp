/*
 * Defines the host's "app_lib" logging category, which the header declares.
 */
#include "HostLog.h"

Q_LOGGING_CATEGORY(lcAppLib, "app_lib")
