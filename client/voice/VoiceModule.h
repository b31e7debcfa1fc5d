#pragma once

#include "voice/VoiceSession.h"
#include "voice/VoiceStore.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

// The voice state and the voice session of one signed-in client.
class VoiceModule : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the client")
    Q_PROPERTY(VoiceStore *store READ store CONSTANT)
    Q_PROPERTY(VoiceSession *session READ session CONSTANT)

public:
    explicit VoiceModule(QObject *parent = nullptr);
    ~VoiceModule() override;

    VoiceStore *store() const { return m_store.get(); }
    VoiceSession *session() const { return m_session.get(); }

    // Back to the initial state (sign-out).
    void reset();

private:
    std::unique_ptr<VoiceStore> m_store;
    std::unique_ptr<VoiceSession> m_session;
};
