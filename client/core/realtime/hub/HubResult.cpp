/*
 * Defines the hub logging category, which shows warnings and above by default.
 */
#include "hub/HubResult.h"

#include "hub/HubLog.h"

Q_LOGGING_CATEGORY(lcHub, "parlora.hub", QtWarningMsg)
