/*
 * Loads row thumbnails away from the GUI thread and caches them by lecture ID and by the size of
 * any in-memory keyframe. thumbnail answers from the cache, or queues the request and returns
 * nothing. The first queued request schedules startPendingLoads on the event loop, which splits
 * the queue into batches of loadsPerJob and runs each batch on the shared background pool. Each
 * result comes back through apply on the loader's thread, which caches it and emits thumbnailReady
 * so that the row can ask again. m_loading holds the key each lecture awaits, and forget withdraws
 * a lecture's waiting and queued requests.
 */
#include "app/LectureThumbnailLoader.h"

#include "library/AppPaths.h"
#include "library/LectureFileCache.h"
#include "platform/media/VideoFrameReader.h"
#include "platform/threads/BackgroundWorkPool.h"

#include <QFutureWatcher>
#include <QMetaObject>

#include <utility>
#include <QtConcurrent/QtConcurrentRun>

namespace vellumark {

size_t qHash(const LectureThumbnailLoader::CacheKey& key, size_t seed)
{
    return qHashMulti(seed, key.lectureID, key.inMemoryByteCount);
}

LectureThumbnailLoader::LectureThumbnailLoader(QObject* parent)
    : QObject(parent)
{
}

LectureThumbnailLoader::CacheKey LectureThumbnailLoader::cacheKey(const Request& request)
{
    // Only the keyframe's byte count enters the key, so keyframe data of a different size misses
    // the cache; without in-memory data the count is 0.
    return {request.lectureID, request.keyframeData ? request.keyframeData->size() : 0};
}

std::optional<QImage> LectureThumbnailLoader::grabFrame(const QString& mediaPath)
{
    MediaResult<MediaAsset> asset = MediaAsset::open(mediaPath);
    if (!asset)
        return std::nullopt;
    const double duration = asset.value().durationSeconds();
    MediaResult<VideoFrameReader> reader = VideoFrameReader::open(std::move(asset).value());
    if (!reader)
        return std::nullopt;
    // Uses the row's own timing rule: a 600 s file aims at 30 s, with 3 s given for both tolerance
    // bounds and maximumFrameSize passed as the size limit.
    const double seconds = LectureRowPresentation::thumbnailFrameSeconds(duration);
    const double tolerance = LectureRowPresentation::frameToleranceSeconds;
    MediaResult<DecodedVideoFrame> frame =
        reader.value().frameNear(seconds, FrameTolerance{tolerance, tolerance}, LectureRowPresentation::maximumFrameSize);
    if (!frame)
        return std::nullopt;
    return frame.value().image;
}

// Tries the in-memory keyframe, then the cached JPEG named by lecture ID, then a grabbed frame
// only when grabFrame is set; data that does not decode falls through to the next source. It runs
// on worker threads and reads no member state.
LectureThumbnailLoader::Thumbnail LectureThumbnailLoader::load(const Request& request, const QString& keyframesDirectory, bool grabFrame)
{
    using Picture = LectureRowPresentation::Picture;
    if (request.keyframeData) {
        const QImage image = QImage::fromData(*request.keyframeData);
        if (!image.isNull())
            return {image, Picture::keyframe};
    }
    if (const std::optional<QByteArray> bytes =
            LectureFileCache::read(LectureFileCache::filePath(keyframesDirectory, request.lectureID, QStringLiteral(".jpg")))) {
        const QImage image = QImage::fromData(*bytes);
        if (!image.isNull())
            return {image, Picture::keyframe};
    }
    if (grabFrame && request.mediaPath && !request.mediaPath->isEmpty()) {
        if (const std::optional<QImage> frame = LectureThumbnailLoader::grabFrame(*request.mediaPath))
            return {*frame, Picture::automaticThumbnail};
    }
    // When every source fails, a default Thumbnail comes back, and apply caches it like any other
    // result.
    return {};
}

std::optional<LectureThumbnailLoader::Thumbnail> LectureThumbnailLoader::thumbnail(const Request& request)
{
    const CacheKey key = cacheKey(request);
    if (const auto cached = m_cache.constFind(key); cached != m_cache.constEnd()) {
        // A cached placeholder gives way to a frame grabbed earlier for the lecture, so a new key
        // that found nothing still shows that frame without grabbing again.
        if (cached->picture != LectureRowPresentation::Picture::placeholder || !m_frames.contains(request.lectureID))
            return *cached;
        return Thumbnail{m_frames.value(request.lectureID), LectureRowPresentation::Picture::automaticThumbnail};
    }
    // A load already in flight for the same key is not queued twice. A different key replaces the
    // awaited one, so apply drops the older load's result.
    if (const auto loading = m_loading.constFind(request.lectureID); loading != m_loading.constEnd() && *loading == key)
        return std::nullopt;
    m_loading.insert(request.lectureID, key);

    // Only the request that finds the queue empty schedules startPendingLoads; that queued call
    // takes every request added before the event loop runs it.
    if (m_pending.isEmpty())
        QMetaObject::invokeMethod(this, &LectureThumbnailLoader::startPendingLoads, Qt::QueuedConnection);
    // Grabbing is requested only until one grab has been tried for the lecture, even a failed one,
    // so each lecture's media is opened for a frame at most once per loader.
    m_pending.append({request, !m_framesGrabbed.contains(request.lectureID)});
    return std::nullopt;
}

void LectureThumbnailLoader::startPendingLoads()
{
    // The queue is swapped out, so requests that arrive later start a new queue and schedule a new
    // call.
    const QList<PendingLoad> pending = std::exchange(m_pending, {});
    const QString keyframes = AppPaths::keyframesDirectory();
    for (qsizetype first = 0; first < pending.size(); first += loadsPerJob) {
        const QList<PendingLoad> batch = pending.mid(first, loadsPerJob);
        // The watcher is parented to the loader and deletes itself after delivering; finished is
        // handled on the loader's thread, where apply changes the members.
        auto* watcher = new QFutureWatcher<QList<LoadResult>>(this);
        connect(watcher, &QFutureWatcher<QList<LoadResult>>::finished, this, [this, watcher] {
            watcher->deleteLater();
            for (const LoadResult& result : watcher->result())
                apply(result);
        });
        // The worker lambda captures copies of batch and the directory path, never this.
        watcher->setFuture(QtConcurrent::run(&BackgroundWorkPool::shared(), [batch, keyframes] {
            QList<LoadResult> results;
            results.reserve(batch.size());
            for (const PendingLoad& load : batch)
                results.append({cacheKey(load.request), load.grabFrame, LectureThumbnailLoader::load(load.request, keyframes, load.grabFrame)});
            return results;
        }));
    }
}

void LectureThumbnailLoader::apply(const LoadResult& loaded)
{
    const CacheKey& key = loaded.key;
    // Results for lectures that were forgotten, or re-requested with another key, are discarded.
    if (const auto loading = m_loading.constFind(key.lectureID); loading == m_loading.constEnd() || *loading != key)
        return;
    m_loading.remove(key.lectureID);
    const Thumbnail& result = loaded.thumbnail;
    // Only a load that reached the media file used up the one grab.
    if (loaded.grabFrame && result.picture != LectureRowPresentation::Picture::keyframe)
        m_framesGrabbed.insert(key.lectureID);
    if (result.picture == LectureRowPresentation::Picture::automaticThumbnail)
        m_frames.insert(key.lectureID, result.image);
    // When the cache is full it is cleared as a whole; m_frames and m_framesGrabbed are kept, so
    // grabbed frames survive the clearing.
    if (m_cache.size() >= maximumCachedPictures)
        m_cache.clear();
    m_cache.insert(key, result);
    Q_EMIT thumbnailReady(key.lectureID);
}

// A batch that is already running still finishes, but apply discards its result. Cached thumbnails
// and grabbed frames stay.
void LectureThumbnailLoader::forget(const QUuid& lectureID)
{
    m_loading.remove(lectureID);
    m_pending.removeIf([&](const PendingLoad& load) { return load.request.lectureID == lectureID; });
}

} // namespace vellumark
