#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace vellumark {

// Finds the downloaded file of a catalogue model. Roots in order: the user's
// cache folder, then the application-data folder; within a root the hub
// cache layout (huggingface/hub/models--<owner>--<name>/snapshots/<sha>/<id>/,
// the revision named by refs/main first, then the newest snapshot) before the
// plain layout (huggingface/models/<owner>/<name>/<id>/).
class WhisperModelLocator
{
public:
    static QStringList defaultRoots();
    static std::optional<QString> findModelFile(const QString& modelId, const QStringList& roots = defaultRoots());
};

} // namespace vellumark
