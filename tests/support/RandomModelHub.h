#pragma once

#include "ModelHubTestSupport.h"
#include "TestHttpServer.h"

#include "platform/whisper/ModelFileWriter.h"

#include <QDir>
#include <QFile>
#include <QString>

namespace vellumark::test {

// Writes a random-weight model of the tiny shape into the folder and serves it
// from the loopback hub as the public hub serves the real ones; the hub's
// address goes to VELLUMARK_MODEL_HUB_URL. Returns what went wrong, or an
// empty text.
inline QString serveRandomTinyModel(TestHttpServer& hub, const QString& folder)
{
    const QString modelPath = QDir(folder).filePath(QStringLiteral("ggml-tiny.bin"));
    std::string error;
    if (!whisper::ModelFileWriter::write(modelPath.toStdString(),
                                         whisper::ModelFileWriter::defaultParams(whisper::ModelShape::Tiny), &error))
        return QString::fromStdString(error);
    QFile modelFile(modelPath);
    if (!modelFile.open(QIODevice::ReadOnly))
        return modelFile.errorString();
    const QByteArray model = modelFile.readAll();
    HubRepository repository;
    repository.serve(hub, QStringLiteral("ggml-tiny.bin"), model, model);
    qputenv("VELLUMARK_MODEL_HUB_URL", hub.baseAddress());
    return {};
}

} // namespace vellumark::test
