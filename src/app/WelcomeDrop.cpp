/*
 * Checks drags and drops on the welcome view and turns the first local file address into a video
 * title and path.
 */
#include "app/WelcomeDrop.h"

#include <QFileInfo>
#include <QMimeData>

namespace vellumark {

bool WelcomeDrop::acceptsDrag(const QMimeData& data)
{
    if (!data.hasUrls())
        return false;
    const QList<QUrl> urls = data.urls();
    // Any local file address is enough; whether it is a video is checked only at the drop.
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

std::optional<WelcomeDrop::DroppedVideo> WelcomeDrop::droppedVideo(const QList<QUrl>& urls)
{
    // Non-local entries before it are skipped; later local files are ignored.
    const auto first = std::find_if(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
    if (first == urls.end())
        return std::nullopt;
    const QFileInfo file(first->toLocalFile());
    static const QStringList extensions{QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("m4v")};
    if (!extensions.contains(file.suffix().toLower()) || !file.isFile())
        return std::nullopt;
    // completeBaseName drops only the last extension, so "talk.part1.mp4" is titled "talk.part1".
    return DroppedVideo{file.completeBaseName(), file.absoluteFilePath()};
}

} // namespace vellumark
