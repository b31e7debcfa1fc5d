#pragma once

// Every record of the service, with its lenient JSON reader, and the time helpers.
#include "records/Conversation.h"
#include "records/Enums.h"
#include "records/Friends.h"
#include "records/Invite.h"
#include "records/JsonRead.h"
#include "records/Message.h"
#include "records/Notification.h"
#include "records/ReadState.h"
#include "records/Server.h"
#include "records/Timestamp.h"
#include "records/User.h"
#include "records/Voice.h"
