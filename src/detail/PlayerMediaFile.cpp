#include "detail/PlayerMediaFile.h"

#include <algorithm>

namespace vellumark {

PlayerMediaFile::PlayerMediaFile(const QString& path, MediaBackend::Kind backend)
    : m_path(path)
    , m_url(QUrl::fromLocalFile(path))
{
    const bool plainName = std::all_of(path.cbegin(), path.cend(), [](QChar character) { return character.unicode() < 0x80; });
    if (backend != MediaBackend::Kind::ffmpeg || plainName)
        return;
    auto held = std::make_unique<QFile>(path);
    // A file that does not open is handed over by its name: the player then
    // tells that it cannot open it.
    if (!held->open(QIODevice::ReadOnly))
        return;
    m_url = QUrl::fromLocalFile(QStringLiteral("/proc/self/fd/%1").arg(held->handle()));
    m_held = std::move(held);
}

} // namespace vellumark
