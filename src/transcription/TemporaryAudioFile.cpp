#include "TemporaryAudioFile.h"

#include <QDir>
#include <QFile>
#include <QUuid>

namespace vellumark {

std::unique_ptr<TemporaryAudioFile> TemporaryAudioFile::create(QString* errorString)
{
    // QTemporaryDir makes the folder with mode 0700.
    auto folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vellumark-audio-XXXXXX"));
    if (!folder->isValid()) {
        if (errorString)
            *errorString = folder->errorString();
        return nullptr;
    }
    return std::unique_ptr<TemporaryAudioFile>(new TemporaryAudioFile(std::move(folder)));
}

TemporaryAudioFile::TemporaryAudioFile(std::unique_ptr<QTemporaryDir> folder)
    : m_folder(std::move(folder))
{
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".wav");
    m_filePath = m_folder->filePath(name);
}

TemporaryAudioFile::~TemporaryAudioFile()
{
    remove();
}

void TemporaryAudioFile::remove()
{
    m_folder->remove();
}

} // namespace vellumark
