#pragma once

#include "records/Message.h"

#include <QByteArrayView>
#include <QList>

#include <optional>

// A direct reader from JSON bytes to messages for the timeline's hot path (a page
// of 50 messages), skipping the intermediate QJsonDocument.
//
// It accepts only strict JSON (RFC 8259: no BOM, no unescaped control characters,
// well-formed UTF-8, no lone surrogate escapes, bounded nesting, no escapes in
// keys) and answers nullopt for anything else; Message::listFromBytes then falls
// back to QJsonDocument, so both paths give the same records for every input.
// The fuzz target checks that equivalence.
std::optional<QList<Message>> readMessageListFast(QByteArrayView json);
