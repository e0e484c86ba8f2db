/*
 * Ties one uniquely named WAVE path to a private TemporaryWorkFolder that it owns. Removing the
 * file means removing that folder, which is done either explicitly or by the destructor.
 */
#include "TemporaryAudioFile.h"

#include <QDir>
#include <QFile>
#include <QUuid>

namespace vellumark {

std::unique_ptr<TemporaryAudioFile> TemporaryAudioFile::create(QString* errorString)
{
    // The folder is made with mode 0700.
    std::unique_ptr<TemporaryWorkFolder> folder = TemporaryWorkFolder::create(QLatin1String(TemporaryWorkFolder::transcriptionPrefix), errorString);
    if (!folder)
        return nullptr;
    return std::unique_ptr<TemporaryAudioFile>(new TemporaryAudioFile(std::move(folder)));
}

TemporaryAudioFile::TemporaryAudioFile(std::unique_ptr<TemporaryWorkFolder> folder)
    : m_folder(std::move(folder))
{
    // The file itself is not created here. Only its path inside the folder is fixed, and the
    // writer creates the file later.
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".wav");
    m_filePath = m_folder->filePath(name);
}

TemporaryAudioFile::~TemporaryAudioFile()
{
    // This runs even when remove() was already called explicitly.
    remove();
}

void TemporaryAudioFile::remove()
{
    m_folder->remove();
}

} // namespace vellumark
