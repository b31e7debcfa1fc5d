#include "HubResult.h"

#include "HubLog.h"

Q_LOGGING_CATEGORY(lcHub, "parlora.hub", QtWarningMsg)
