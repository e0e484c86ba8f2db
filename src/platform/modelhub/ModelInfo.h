#pragma once

#include "ModelFileInfo.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace vellumark {

// The part of the hub's model-information answer that the client reads: the
// commit of the latest revision ("sha") and, when present, the file list
// ("siblings", with sizes and content hashes when asked for).
class ModelInfo
{
public:
    QString sha;
    QList<ModelFileInfo> files;

    // Null when the body is not a JSON object with a string "sha".
    static std::optional<ModelInfo> fromJson(const QByteArray& body);

    const ModelFileInfo* file(const QString& fileName) const;
};

} // namespace vellumark
