#pragma once

#include "library/TemporaryWorkFolder.h"

#include <QString>

#include <memory>

namespace vellumark {

// A WAVE file of one transcription run, in a folder of its own inside the
// temporary directory that only the user can enter (the temporary directory
// is shared by every user of the machine). The file is named with a new
// upper-case UUID and ".wav". The folder and everything in it are removed
// by remove() or, at the latest, when the object is destroyed, so a run
// that fails, is cancelled or is abandoned leaves nothing behind; a folder
// that a process which ended left is removed at the next start
// (TemporaryWorkFolder::removeAbandoned).
class TemporaryAudioFile
{
public:

    // Makes the private folder; nothing when it cannot be made.
    static std::unique_ptr<TemporaryAudioFile> create(QString* errorString);
    ~TemporaryAudioFile();

    TemporaryAudioFile(const TemporaryAudioFile&) = delete;
    TemporaryAudioFile& operator=(const TemporaryAudioFile&) = delete;

    QString filePath() const { return m_filePath; }
    QString folderPath() const { return m_folder->path(); }
    void remove();

private:
    explicit TemporaryAudioFile(std::unique_ptr<TemporaryWorkFolder> folder);

    std::unique_ptr<TemporaryWorkFolder> m_folder;
    QString m_filePath;
};

} // namespace vellumark
