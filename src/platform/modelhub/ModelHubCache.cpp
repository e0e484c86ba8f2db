/*
 * Maps a repository, commit and variant onto paths under one hub folder and performs the few
 * writes the cache needs. isPlainName, isValidRepository and isHexDigest check names, while the
 * path functions only concatenate and check nothing themselves. A download ends in placeFile,
 * which moves the partial file into blobs and points a snapshot link at it. writeReference then
 * records the commit under refs. existingFile and readReference are the matching reads.
 */
#include "ModelHubCache.h"

#include "ModelHubError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <filesystem>
#include <system_error>

namespace vellumark {

namespace {

// Converts through toStdString, that is, through the UTF-8 bytes of the path.
std::filesystem::path toPath(const QString& path)
{
    return std::filesystem::path(path.toStdString());
}

[[noreturn]] void throwWriteFailed(const QString& path, const QString& reason)
{
    throw ModelHubError(ModelHubErrorKind::WriteFailed, {path, reason});
}

} // namespace

ModelHubCache::ModelHubCache(QString hubFolder)
    : m_hubFolder(std::move(hubFolder))
{
}

QString ModelHubCache::defaultHubFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/huggingface/hub");
}

bool ModelHubCache::isPlainName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._-]{1,200}$"));
    // The pattern alone admits "." and ".."; they are refused separately because as path
    // components they name the current or parent folder.
    return pattern.match(name).hasMatch() && name != QLatin1String(".") && name != QLatin1String("..");
}

bool ModelHubCache::isValidRepository(const QString& repository)
{
    const QStringList parts = repository.split(QLatin1Char('/'));
    // Exactly one slash is required. "a/b/c" gives three parts and "a/" gives an empty second
    // part, and both are rejected.
    return parts.size() == 2 && isPlainName(parts[0]) && isPlainName(parts[1]);
}

bool ModelHubCache::isHexDigest(const QString& value)
{
    // 40 digits fits a commit id and 64 a SHA-256 digest; every length in between is accepted too.
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-fA-F]{40,64}$"));
    return pattern.match(value).hasMatch();
}

QString ModelHubCache::repositoryFolder(const QString& repository) const
{
    QString folderName = repository;
    // Example: "owner/name" becomes the folder "models--owner--name".
    folderName.replace(QLatin1Char('/'), QLatin1String("--"));
    return m_hubFolder + QStringLiteral("/models--") + folderName;
}

QString ModelHubCache::snapshotsFolder(const QString& repository) const
{
    return repositoryFolder(repository) + QStringLiteral("/snapshots");
}

QString ModelHubCache::variantFolder(const QString& repository, const QString& sha, const QString& variant) const
{
    return snapshotsFolder(repository) + QLatin1Char('/') + sha + QLatin1Char('/') + variant;
}

QString ModelHubCache::blobPath(const QString& repository, const QString& blobName) const
{
    return repositoryFolder(repository) + QStringLiteral("/blobs/") + blobName;
}

QString ModelHubCache::partialPath(const QString& repository, const QString& key) const
{
    return blobPath(repository, key + QStringLiteral(".incomplete"));
}

std::optional<QString> ModelHubCache::readReference(const QString& repository, const QString& reference) const
{
    QFile file(repositoryFolder(repository) + QStringLiteral("/refs/") + reference);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Reads at most 256 bytes and trims surrounding whitespace such as a trailing newline. Content
    // that is not a hex digest counts as no reference.
    const QString sha = QString::fromLatin1(file.read(256)).trimmed();
    if (!isHexDigest(sha))
        return std::nullopt;
    return sha;
}

void ModelHubCache::writeReference(const QString& repository, const QString& sha, const QString& reference) const
{
    const QString folder = repositoryFolder(repository) + QStringLiteral("/refs");
    if (!QDir().mkpath(folder))
        throwWriteFailed(folder, QStringLiteral("cannot create the folder"));
    // QSaveFile writes to a temporary file and renames it on commit, so the reference file is
    // replaced whole or not at all.
    QSaveFile file(folder + QLatin1Char('/') + reference);
    if (!file.open(QIODevice::WriteOnly) || file.write(sha.toLatin1()) < 0 || !file.commit())
        throwWriteFailed(file.fileName(), file.errorString());
}

QString ModelHubCache::placeFile(const QString& repository, const QString& sha, const QString& variant,
                                 const QString& fileName, const QString& partialFilePath, const QString& blobName) const
{
    const QString blob = blobPath(repository, blobName);
    const QString folder = variantFolder(repository, sha, variant);
    if (!QDir().mkpath(folder))
        throwWriteFailed(folder, QStringLiteral("cannot create the folder"));

    std::error_code error;
    // The rename replaces any existing blob of that name in one step. partialPath keeps the
    // partial file inside blobs as well, so both paths share a folder.
    std::filesystem::rename(toPath(partialFilePath), toPath(blob), error);
    if (error)
        throwWriteFailed(blob, QString::fromStdString(error.message()));

    // snapshots/<sha>/<variant>/<file> -> ../../../blobs/<blob>
    const QString linkPath = folder + QLatin1Char('/') + fileName;
    // The link is first created under a hidden temporary name and then renamed over the final
    // name. An existing link is therefore replaced in one step instead of being removed first. A
    // temporary link left by an earlier failure is removed beforehand.
    const QString temporaryLink = folder + QStringLiteral("/.") + fileName + QStringLiteral(".link");
    std::filesystem::remove(toPath(temporaryLink), error);
    // The target is relative: from snapshots/<sha>/<variant>/, three levels up reach the
    // repository folder, where blobs lives.
    std::filesystem::create_symlink(toPath(QStringLiteral("../../../blobs/") + blobName), toPath(temporaryLink), error);
    if (!error)
        std::filesystem::rename(toPath(temporaryLink), toPath(linkPath), error);
    if (error) {
        std::filesystem::remove(toPath(temporaryLink));
        throwWriteFailed(linkPath, QString::fromStdString(error.message()));
    }
    return folder;
}

std::optional<QString> ModelHubCache::existingFile(const QString& repository, const QString& sha,
                                                    const QString& variant, const QString& fileName) const
{
    const QString path = variantFolder(repository, sha, variant) + QLatin1Char('/') + fileName;
    // A link whose blob is gone makes exists() false, so that file is reported as absent.
    const QFileInfo info(path);  // follows the link
    if (!info.exists() || !info.isFile())
        return std::nullopt;
    return path;
}

} // namespace vellumark
