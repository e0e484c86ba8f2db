#pragma once

#include "transcription/WhisperModelManager.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace vellumark {

// A private home (HOME and the XDG folders) whose model cache holds the
// base-shaped model steered by ScriptedDecoderModel, downloaded from a
// loopback hub and loaded, as the application finds a model the user chose.
// The environment points at the home for as long as the program runs.
class SteeredModelHome
{
public:
    static QString modelID() { return QStringLiteral("openai_whisper-base"); }

    SteeredModelHome();
    ~SteeredModelHome();

    // Writes, serves, downloads and loads the model; false with a message
    // when any step fails.
    bool prepare(std::string* error);

    WhisperModelManager& models() { return *m_models; }

private:
    QTemporaryDir m_home;
    std::unique_ptr<WhisperModelManager> m_models;
};

} // namespace vellumark
