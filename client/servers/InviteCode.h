#pragma once

#include <QString>

// The invite code in what the user pasted: a bare code, a shareable link or a deep
// link. The code follows "invite/" (any letter case) up to "/", "?" or "#"; without
// one the trimmed text is the code.
QString extractInviteCode(const QString &text);
