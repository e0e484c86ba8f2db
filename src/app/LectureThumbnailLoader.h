#pragma once

#include "app/LectureRowPresentation.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <optional>

namespace vellumark {

// Loads the pictures of library rows on worker threads and keeps them in a
// small cache keyed by the lecture and the byte count of its title image:
// the title image held by the record, else the title-image cache file, else
// a frame of the media file (grabbed at most once per lecture). A result
// whose request was dropped meanwhile is thrown away. The rows asked for
// while one paint runs are loaded together, a few per job, so a paint wakes
// a worker once per batch rather than once per row.
class LectureThumbnailLoader : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QUuid lectureID;
        std::optional<QByteArray> keyframeData;
        std::optional<QString> mediaPath;
    };
    struct Thumbnail
    {
        QImage image;
        LectureRowPresentation::Picture picture = LectureRowPresentation::Picture::placeholder;
    };
    struct CacheKey
    {
        QUuid lectureID;
        qsizetype inMemoryByteCount = 0;
        bool operator==(const CacheKey&) const = default;
    };

    // Pictures of 96 x 64 at most: a few megabytes when full.
    static constexpr qsizetype maximumCachedPictures = 500;
    // Loads handed to one worker job.
    static constexpr qsizetype loadsPerJob = 8;

    explicit LectureThumbnailLoader(QObject* parent = nullptr);

    static CacheKey cacheKey(const Request& request);
    // The cached picture, else starts loading it and gives nothing.
    std::optional<Thumbnail> thumbnail(const Request& request);
    // The row of the lecture is gone: a load under way is dropped.
    void forget(const QUuid& lectureID);

    // The work of one load, on the calling thread.
    static Thumbnail load(const Request& request, const QString& keyframesDirectory, bool grabFrame);
    static std::optional<QImage> grabFrame(const QString& mediaPath);

Q_SIGNALS:
    void thumbnailReady(const QUuid& lectureID);

private:
    struct PendingLoad
    {
        Request request;
        bool grabFrame = false;
    };
    struct LoadResult
    {
        CacheKey key;
        bool grabFrame = false;
        Thumbnail thumbnail;
    };

    void startPendingLoads();
    void apply(const LoadResult& result);

    QList<PendingLoad> m_pending;
    QHash<CacheKey, Thumbnail> m_cache;
    QHash<QUuid, CacheKey> m_loading;
    // Lectures whose media file has been asked for a frame.
    QSet<QUuid> m_framesGrabbed;
    QHash<QUuid, QImage> m_frames;
};

size_t qHash(const LectureThumbnailLoader::CacheKey& key, size_t seed = 0);

} // namespace vellumark
