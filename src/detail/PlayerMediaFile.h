#pragma once

#include "detail/MediaBackend.h"

#include <QFile>
#include <QString>
#include <QUrl>

#include <memory>

namespace vellumark {

// A media file as the player is given it, for as long as the player reads it.
//
// The FFmpeg backend hands the path of a file to FFmpeg in Latin-1, so a
// name with other letters (or with Latin-1 letters, which the file system
// stores in UTF-8) names another file there, or none. Such a name is handed
// over as the file held open, by the name the system gives an open file
// (/proc/self/fd/N). Other names, and every name on GStreamer, are handed
// over as they are.
class PlayerMediaFile
{
public:
    PlayerMediaFile(const QString& path, MediaBackend::Kind backend);

    const QString& path() const { return m_path; }
    // What the player's source is set to.
    const QUrl& url() const { return m_url; }

private:
    QString m_path;
    std::unique_ptr<QFile> m_held;
    QUrl m_url;
};

} // namespace vellumark
