#pragma once

#include <QString>

#include <optional>

namespace vellumark {

// The hub's cache layout under one hub folder:
//   models--<owner>--<name>/refs/main                       commit of the last download
//   models--<owner>--<name>/blobs/<etag>                    file contents
//   models--<owner>--<name>/snapshots/<sha>/<variant>/<file> relative link to the blob
// Every name that reaches a path is checked first, so that an answer of the
// hub can never point outside the repository's folder.
class ModelHubCache
{
public:
    explicit ModelHubCache(QString hubFolder = defaultHubFolder());

    // <user cache folder>/huggingface/hub
    static QString defaultHubFolder();

    // "owner/name" with two plain names.
    static bool isValidRepository(const QString& repository);
    // One path component made of letters, digits, '.', '_' and '-', not "." or "..".
    static bool isPlainName(const QString& name);
    // A commit id or content hash: 40 to 64 hexadecimal digits.
    static bool isHexDigest(const QString& value);

    const QString& hubFolder() const { return m_hubFolder; }
    QString repositoryFolder(const QString& repository) const;
    QString snapshotsFolder(const QString& repository) const;
    QString variantFolder(const QString& repository, const QString& sha, const QString& variant) const;
    QString blobPath(const QString& repository, const QString& blobName) const;
    // Where a download in progress is kept until it is complete and verified.
    QString partialPath(const QString& repository, const QString& key) const;

    std::optional<QString> readReference(const QString& repository, const QString& reference = QStringLiteral("main")) const;
    // Throws ModelHubError (WriteFailed).
    void writeReference(const QString& repository, const QString& sha,
                        const QString& reference = QStringLiteral("main")) const;

    // Moves a finished download into blobs/<blobName> and links
    // snapshots/<sha>/<variant>/<fileName> to it, each step an atomic rename.
    // Returns the variant folder. Throws ModelHubError (WriteFailed).
    QString placeFile(const QString& repository, const QString& sha, const QString& variant, const QString& fileName,
                      const QString& partialFilePath, const QString& blobName) const;

    // The snapshot's file when it exists and its content is there.
    std::optional<QString> existingFile(const QString& repository, const QString& sha, const QString& variant,
                                        const QString& fileName) const;

private:
    QString m_hubFolder;
};

} // namespace vellumark
