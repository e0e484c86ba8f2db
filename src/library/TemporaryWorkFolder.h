#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace vellumark {

// A folder of the application's own in the temporary folder for the files
// of one piece of work (a run's audio track, a transcription's sound): its
// name is a prefix and six random characters, and a lock on a file in it is
// held while the object lives. It takes that name only once its lock is held
// (it is made and locked under the same name with a dot before it), so a
// sweep never finds it unlocked while its owner lives. The folder and its files go with the object;
// one left behind by a process that ended without removing it (a quit in the
// middle of a run, a crash) is told from one in use by its free lock, and
// removeAbandoned() removes it at the next start.
//
//     auto folder = TemporaryWorkFolder::create(QLatin1String(TemporaryWorkFolder::runPrefix));
//     const QString audio = folder->filePath(QStringLiteral("audio.m4a"));
class TemporaryWorkFolder
{
public:
    // The application's kinds of work folder: a run's (its audio track for
    // the page), a transcription's (the sound it reads) and a screenshot
    // capture's (the H.264 copy of a video it cannot decode).
    static constexpr const char* runPrefix = "vellumark-run-";
    static constexpr const char* transcriptionPrefix = "vellumark-audio-";
    static constexpr const char* capturePrefix = "vellumark-capture-";
    static QStringList applicationPrefixes()
    {
        return {QLatin1String(runPrefix), QLatin1String(transcriptionPrefix), QLatin1String(capturePrefix)};
    }

    // A new folder in the temporary folder (QDir::tempPath()), or nothing
    // with the reason when it cannot be made.
    static std::unique_ptr<TemporaryWorkFolder> create(const QString& prefix, QString* errorString = nullptr);
    ~TemporaryWorkFolder();

    TemporaryWorkFolder(const TemporaryWorkFolder&) = delete;
    TemporaryWorkFolder& operator=(const TemporaryWorkFolder&) = delete;

    QString path() const { return m_path; }
    QString filePath(const QString& fileName) const;
    // Removes the folder now.
    void remove();

    // Removes from the folder every work folder named with one of the
    // prefixes (or with that name and a dot before it, not yet named) that
    // belongs to this user and that no running process holds;
    // anything else, a folder without the lock file among it, stays. The
    // paths removed.
    static QStringList removeAbandoned(const QString& temporaryFolder, const QStringList& prefixes);

private:
    explicit TemporaryWorkFolder(const QString& prefix);
    bool claim(QString* errorString);
    void release();

    QString m_prefix;
    QString m_path;
    int m_lock = -1;
};

} // namespace vellumark
