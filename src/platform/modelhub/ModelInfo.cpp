/*
 * Parses the hub's model-information JSON into the latest commit and a list of files, keeping a
 * size or a hash only when its form checks out. The file lookup scans that list by exact name.
 */
#include "ModelInfo.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace vellumark {

std::optional<ModelInfo> ModelInfo::fromJson(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    const QJsonValue sha = root.value(QStringLiteral("sha"));
    // A missing or non-string "sha" rejects the whole body. A missing or non-array "siblings" only
    // leaves the file list empty.
    if (!sha.isString())
        return std::nullopt;
    ModelInfo info;
    info.sha = sha.toString();
    static const QRegularExpression sha256Pattern(QStringLiteral("^[0-9a-fA-F]{64}$"));
    const QJsonArray siblings = root.value(QStringLiteral("siblings")).toArray();
    for (const QJsonValue& sibling : siblings) {
        const QJsonObject object = sibling.toObject();
        ModelFileInfo file;
        file.fileName = object.value(QStringLiteral("rfilename")).toString();
        // Entries with no name are skipped. This also covers entries that are not objects, since
        // toObject then gives an empty object.
        if (file.fileName.isEmpty())
            continue;
        const QJsonObject lfs = object.value(QStringLiteral("lfs")).toObject();
        // The LFS size takes precedence over the top-level size when both exist. A negative or
        // non-numeric size leaves sizeBytes at its default.
        const QJsonValue size = lfs.contains(QStringLiteral("size")) ? lfs.value(QStringLiteral("size"))
                                                                   : object.value(QStringLiteral("size"));
        if (size.isDouble() && size.toDouble() >= 0)
            file.sizeBytes = qint64(size.toDouble());
        const QString sha256 = lfs.value(QStringLiteral("sha256")).toString();
        // Only a 64-digit hexadecimal hash is kept, and it is lowercased so that "AB…" and "ab…"
        // compare equal. Anything else leaves sha256 at its default.
        if (sha256Pattern.match(sha256).hasMatch())
            file.sha256 = sha256.toLower();
        info.files.append(file);
    }
    return info;
}

const ModelFileInfo* ModelInfo::file(const QString& fileName) const
{
    // If names repeat, the first match wins. The pointer points into files and stays valid only
    // while that list is unchanged.
    for (const ModelFileInfo& entry : files) {
        if (entry.fileName == fileName)
            return &entry;
    }
    return nullptr;
}

} // namespace vellumark
