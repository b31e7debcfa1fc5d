/*
 * Owns one VoiceStore and one VoiceSession bound to it. The store is declared and built first
 * because the session keeps a reference to it.
 */
#include "voice/VoiceModule.h"

#include "voice/VoiceLog.h"

Q_LOGGING_CATEGORY(lcVoice, "parlora.voice", QtWarningMsg)

VoiceModule::VoiceModule(QObject *parent)
    : QObject(parent), m_store(std::make_unique<VoiceStore>()),
      m_session(std::make_unique<VoiceSession>(*m_store))
{
}

VoiceModule::~VoiceModule() = default;

void VoiceModule::reset()
{
    m_store->resetAll();
}
