/*
 * Sets up a throwaway home for the transcription benchmarks. prepare points HOME and the XDG
 * folders at a temporary folder, writes the steered base-shaped model file there, serves its bytes
 * from a loopback hub, and has a WhisperModelManager download and load it under modelID(). prepare
 * must succeed before models() is called, since m_models stays null until then, and error must not
 * be null because the failure paths write through it.
 */
#include "SteeredModelHome.h"

#include "ModelHubTestSupport.h"
#include "ScriptedDecoderModel.h"

#include <QFile>

#include <qcoro/qcorotask.h>

namespace vellumark {

SteeredModelHome::SteeredModelHome() = default;

SteeredModelHome::~SteeredModelHome() = default;

bool SteeredModelHome::prepare(std::string* error)
{
    if (!m_home.isValid()) {
        *error = "the private home could not be made";
        return false;
    }
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_home.filePath(QStringLiteral(".cache"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral(".config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(QStringLiteral(".local/share"))));
    const QString modelPath = m_home.filePath(QStringLiteral("ggml-base.bin"));
    if (!ScriptedDecoderModel::write(modelPath.toStdString(), whisper::ModelShape::Base, error))
        return false;
    QFile modelFile(modelPath);
    if (!modelFile.open(QIODevice::ReadOnly)) {
        *error = "the model file could not be read back";
        return false;
    }
    const QByteArray model = modelFile.readAll();
    test::TestHttpServer hub;
    test::HubRepository repository;
    repository.serve(hub, QStringLiteral("ggml-base.bin"), model, model);
    qputenv("VELLUMARK_MODEL_HUB_URL", hub.baseAddress());
    m_models = std::make_unique<WhisperModelManager>();
    try {
        // The hub and repository are locals that end when prepare returns, so both the download
        // and the load are awaited here, while the hub still serves.
        QCoro::waitFor(m_models->download(modelID()));
        QCoro::waitFor(m_models->loadKit(modelID()));
    } catch (const std::exception& failure) {
        *error = std::string("the model could not be downloaded and loaded: ") + failure.what();
        return false;
    }
    return true;
}

} // namespace vellumark
