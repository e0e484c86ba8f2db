#include "WhisperModelLocator.h"

#include "WhisperVariantCatalogue.h"

#include "platform/modelhub/ModelHubCache.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace vellumark {

namespace {

bool isModelFile(const QString& path)
{
    const QFileInfo info(path);  // follows the snapshot's link
    return info.exists() && info.isFile() && info.size() > 0;
}

} // namespace

QStringList WhisperModelLocator::defaultRoots()
{
    return {QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation),
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)};
}

std::optional<QString> WhisperModelLocator::findModelFile(const QString& modelId, const QStringList& roots)
{
    const std::optional<QString> fileName = WhisperVariantCatalogue::fileName(modelId);
    if (!fileName)
        return std::nullopt;
    const QString repository = QString::fromLatin1(WhisperVariantCatalogue::repository);
    for (const QString& root : roots) {
        if (root.isEmpty())
            continue;
        const ModelHubCache cache(root + QStringLiteral("/huggingface/hub"));
        QStringList snapshots;
        if (const std::optional<QString> current = cache.readReference(repository))
            snapshots.append(*current);
        snapshots += QDir(cache.snapshotsFolder(repository)).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Time);
        for (const QString& sha : snapshots) {
            const QString path = cache.variantFolder(repository, sha, modelId) + QLatin1Char('/') + *fileName;
            if (isModelFile(path))
                return path;
        }
        const QString plain = root + QStringLiteral("/huggingface/models/") + repository + QLatin1Char('/') + modelId
                              + QLatin1Char('/') + *fileName;
        if (isModelFile(plain))
            return plain;
    }
    return std::nullopt;
}

} // namespace vellumark
