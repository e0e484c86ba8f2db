/*
 * Downloads files of a hub repository into a ModelHubCache through coroutine tasks. fetchModelInfo
 * asks the hub's model API for the commit and file list, following redirects by hand.
 * downloadVariant uses that answer to return a cached snapshot when one is present. Otherwise it
 * resumes or starts a partial file, calls transferOnce until the body is complete, checks size and
 * SHA-256, and hands the file to the cache. transferOnce runs one request chain, possibly with a
 * Range header, writes the body as it arrives, and tells the caller to finish, resume after an
 * interruption, or restart from byte zero.
 */
#include "ModelHubClient.h"

#include "ModelHubError.h"
#include "platform/threads/BackgroundWorkPool.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcoronetworkreply.h>

#include <cerrno>
#include <optional>
#include <unistd.h>

namespace vellumark {

namespace {

// Unforced progress reports are sent at most once per 100 ms.
constexpr int progressIntervalMilliseconds = 100;
// The hash reads 4 MiB at a time, so memory use stays bounded and the stop token is checked
// between pieces.
constexpr qint64 hashChunkBytes = 4 * 1024 * 1024;

// The deleter disconnects first, so the readyRead and timer lambdas, which capture stack
// variables, cannot run after the reply is released. abort() ends any transfer still in flight,
// and deleteLater() leaves deletion to the event loop.
struct ReplyDeleter
{
    void operator()(QNetworkReply* reply) const
    {
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
    }
};
using ReplyPointer = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// Aborts a reply when the hub stays silent for too long or when a stop is
// requested (from any thread). Must not outlive the reply.
class ReplyWatch
{
public:
    // The stop callback may run on any thread, so it only queues abort() onto the reply's thread
    // rather than calling it directly.
    ReplyWatch(QNetworkReply* reply, int inactivityTimeoutMilliseconds, std::stop_token stop)
        : m_stopCallback(stop, [reply] {
            QMetaObject::invokeMethod(reply, [reply] { reply->abort(); }, Qt::QueuedConnection);
        })
    {
        m_timer.setSingleShot(true);
        m_timer.setInterval(inactivityTimeoutMilliseconds);
        // Headers and every progress signal restart the timer, so the timeout measures silence,
        // not total duration. When it fires, the flag lets callers report TimedOut instead of a
        // general connection failure.
        QObject::connect(&m_timer, &QTimer::timeout, reply, [this, reply] {
            m_timedOut = true;
            reply->abort();
        });
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &m_timer, [this] { m_timer.start(); });
        QObject::connect(reply, &QNetworkReply::downloadProgress, &m_timer, [this] { m_timer.start(); });
        m_timer.start();
    }

    bool timedOut() const { return m_timedOut; }

private:
    QTimer m_timer;
    bool m_timedOut = false;
    // This member is destroyed before the others. std::stop_callback's destructor waits for a
    // callback that is already running, so no abort is queued once the watch is gone.
    std::stop_callback<std::function<void()>> m_stopCallback;
};

QNetworkRequest makeRequest(const QUrl& address)
{
    QNetworkRequest request(address);
    request.setRawHeader("User-Agent", ModelHubClient::userAgent);
    // AlwaysNetwork bypasses Qt's HTTP cache, so every answer comes from the hub itself.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Redirects are followed by hand so that the headers of the first answer
    // (the content hash of large files) are seen.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

int httpStatus(const QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool isRedirect(int status)
{
    // These statuses carry a Location to follow. 304 is not among them and falls through to the
    // caller's status checks.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

QUrl redirectTarget(const QUrl& address, const QNetworkReply* reply)
{
    // A relative Location such as "/other/path" is resolved against the address just requested.
    return address.resolved(QUrl(QString::fromUtf8(reply->rawHeader("Location"))));
}

// An entity tag as a bare digest: quotes and the weak prefix removed.
QString cleanEntityTag(const QByteArray& value)
{
    // Example: W/"<digest>" loses "W/" and then the quotes. A result that is not 40 to 64 hex
    // digits yields an empty tag.
    QString tag = QString::fromLatin1(value).trimmed();
    if (tag.startsWith(QLatin1String("W/")))
        tag = tag.mid(2);
    if (tag.size() >= 2 && tag.startsWith(QLatin1Char('"')) && tag.endsWith(QLatin1Char('"')))
        tag = tag.mid(1, tag.size() - 2);
    return ModelHubCache::isHexDigest(tag) ? tag.toLower() : QString();
}

QString addressLabel(const QUrl& address)
{
    // User info, query and fragment are left out of addresses shown in error messages.
    return address.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

ModelHubError connectionError(const QNetworkReply* reply, const ReplyWatch& watch, const QUrl& address)
{
    // Set when the reply was aborted by the inactivity timer, which is reported apart from other
    // network failures.
    if (watch.timedOut())
        return ModelHubError(ModelHubErrorKind::TimedOut, {addressLabel(address)});
    return ModelHubError(ModelHubErrorKind::NoConnection, {addressLabel(address), reply->errorString()});
}

// SHA-256 of a file in lower-case hex, computed on a worker thread; empty
// when the file cannot be read or a stop was requested.
QCoro::Task<QString> sha256OfFile(QString path, std::stop_token stop)
{
    // Runs on the shared background pool, so hashing a large file does not block the awaiting
    // thread. The coroutine resumes when the future finishes.
    QFuture<QString> future = QtConcurrent::run(&BackgroundWorkPool::shared(), [path, stop]() -> QString {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QCryptographicHash hash(QCryptographicHash::Sha256);
        while (!file.atEnd()) {
            if (stop.stop_requested())
                return {};
            const QByteArray chunk = file.read(hashChunkBytes);
            // An empty read before atEnd() is a read error and gives the same empty result as an
            // unreadable file.
            if (chunk.isEmpty())
                return {};
            hash.addData(chunk);
        }
        return QString::fromLatin1(hash.result().toHex());
    });
    co_return co_await future;
}

} // namespace

// State of one file download shared by downloadVariant and every transferOnce call. Each resumed
// request continues from size bytes with the same open file, total and entity tag.
struct ModelHubClient::Transfer
{
    QString label;  // repository/file, for messages
    QFile file;
    qint64 size = 0;    // bytes in the partial file
    qint64 total = -1;  // whole file size once an answer gave it
    QString entityTag;  // content digest named by the hub's headers
    std::optional<ModelHubError> interruption;
    DownloadProgressHandler progress;
    QElapsedTimer sinceLastReport;

    void report(bool force)
    {
        if (!progress)
            return;
        // The timer starts out invalid, so the first unforced report always goes out. Later
        // unforced reports within 100 ms of the previous one are dropped.
        if (!force && sinceLastReport.isValid() && sinceLastReport.elapsed() < progressIntervalMilliseconds)
            return;
        sinceLastReport.start();
        DownloadProgress value;
        value.completedUnitCount = size;
        value.totalUnitCount = total;
        // Example: 30 of 120 bytes gives 0.25. The fraction is capped at 1 and stays 0 while the
        // total is unknown or zero.
        value.fractionCompleted = total > 0 ? std::min(1.0, double(size) / double(total)) : 0.0;
        progress(value);
    }

    bool truncate()
    {
        size = 0;
        // Resets both the file length and the write position, so the next write lands at byte 0.
        return file.resize(0) && file.seek(0);
    }

    void takeEntityTag(const QNetworkReply* reply)
    {
        // The first tag found wins, so a tag from the first answer of a redirect chain is kept
        // over those of later answers.
        if (!entityTag.isEmpty())
            return;
        // X-Linked-Etag is preferred over ETag. Either is accepted only when it cleans up to a hex
        // digest.
        entityTag = cleanEntityTag(reply->rawHeader("X-Linked-Etag"));
        if (entityTag.isEmpty())
            entityTag = cleanEntityTag(reply->rawHeader("ETag"));
    }
};

ModelHubClient::ModelHubClient(QUrl baseAddress, ModelHubCache cache)
    : m_baseAddress(std::move(baseAddress))
    , m_cache(std::move(cache))
    , m_network(std::make_unique<QNetworkAccessManager>())
{
}

ModelHubClient::~ModelHubClient() = default;

QUrl ModelHubClient::defaultBaseAddress()
{
    // The environment value replaces the default only when it is an http or https address with a
    // host.
    const QUrl fromEnvironment(qEnvironmentVariable("VELLUMARK_MODEL_HUB_URL"));
    if (fromEnvironment.isValid() && !fromEnvironment.host().isEmpty()
        && (fromEnvironment.scheme() == QLatin1String("https") || fromEnvironment.scheme() == QLatin1String("http")))
        return fromEnvironment;
    return QUrl(QStringLiteral("https://huggingface.co"));
}

bool ModelHubClient::mayFollowRedirect(const QUrl& from, const QUrl& to)
{
    const QString https = QStringLiteral("https");
    const QString http = QStringLiteral("http");
    if (!to.isValid() || to.host().isEmpty() || (to.scheme() != https && to.scheme() != http))
        return false;
    // Any http or https target is allowed except a step down from https to http.
    return !(from.scheme() == https && to.scheme() != https);
}

QUrl ModelHubClient::resolveAddress(const QString& repository, const QString& revision, const QString& fileName) const
{
    QString base = m_baseAddress.toString(QUrl::StripTrailingSlash);
    return QUrl(base + QLatin1Char('/') + repository + QStringLiteral("/resolve/") + revision + QLatin1Char('/') + fileName);
}

QCoro::Task<ModelInfo> ModelHubClient::fetchModelInfo(QString repository, ModelInfoDetail detail, std::stop_token stop)
{
    if (!ModelHubCache::isValidRepository(repository))
        throw ModelHubError(ModelHubErrorKind::InvalidName, {repository});
    if (stop.stop_requested())
        throw ModelHubError(ModelHubErrorKind::Cancelled);

    // repository was checked as "owner/name" above, so it is appended as two path segments.
    QUrl address(m_baseAddress.toString(QUrl::StripTrailingSlash) + QStringLiteral("/api/models/") + repository);
    if (detail == ModelInfoDetail::WithFileHashes)
        address.setQuery(QStringLiteral("blobs=true"));
    ReplyPointer reply;
    int status = 0;
    // Each round sends one request. A new watch is created for each reply, so its timer and stop
    // callback belong to the reply being awaited.
    for (int redirectCount = 0;; ++redirectCount) {
        reply.reset(m_network->get(makeRequest(address)));
        ReplyWatch watch(reply.get(), m_inactivityTimeoutMilliseconds, stop);
        // QCoro resumes here when the reply finishes, including when the watch has aborted it.
        co_await reply.get();

        if (stop.stop_requested())
            throw ModelHubError(ModelHubErrorKind::Cancelled);
        status = httpStatus(reply.get());
        // Status 0 means no HTTP answer arrived, as after a connection failure or an abort by the
        // timer.
        if (status == 0 || watch.timedOut())
            throw connectionError(reply.get(), watch, address);
        if (!isRedirect(status))
            break;
        QUrl location = redirectTarget(address, reply.get());
        // maximumRedirectCount bounds the chain. A further redirect, or one to a refused address,
        // is treated as a bad answer.
        if (redirectCount >= maximumRedirectCount || !mayFollowRedirect(address, location))
            throw ModelHubError(ModelHubErrorKind::BadResponse, {addressLabel(address)});
        // The file hashes are still asked for at the new address.
        if (!location.hasQuery())
            location.setQuery(address.query());
        address = location;
    }
    if (status == 404)
        throw ModelHubError(ModelHubErrorKind::NotFound, {repository}, status);
    if (status != 200)
        throw ModelHubError(ModelHubErrorKind::ServerError, {QString::number(status), addressLabel(address)}, status);
    // Only the body of the final 200 answer is parsed; a body that ModelInfo cannot read counts as
    // a bad response.
    std::optional<ModelInfo> info = ModelInfo::fromJson(reply->readAll());
    if (!info)
        throw ModelHubError(ModelHubErrorKind::BadResponse, {addressLabel(address)});
    co_return *info;
}

QCoro::Task<QString> ModelHubClient::downloadVariant(QString repository, QString variant, QString fileName,
                                                     DownloadProgressHandler progress, std::stop_token stop)
{
    if (!ModelHubCache::isValidRepository(repository))
        throw ModelHubError(ModelHubErrorKind::InvalidName, {repository});
    // The variant and file name become path components of the snapshot folder, so they are checked
    // like the parts of the repository.
    for (const QString& name : {variant, fileName}) {
        if (!ModelHubCache::isPlainName(name))
            throw ModelHubError(ModelHubErrorKind::InvalidName, {name});
    }

    // With file hashes, large files in the listing carry a sha256. That hash serves below as the
    // expected hash and as the partial file's name.
    const ModelInfo info = co_await fetchModelInfo(repository, ModelInfoDetail::WithFileHashes, stop);
    if (!ModelHubCache::isHexDigest(info.sha))
        throw ModelHubError(ModelHubErrorKind::BadResponse, {addressLabel(m_baseAddress)});
    // The commit id becomes a folder name. It is lower-cased so that the same commit always maps
    // to one folder.
    const QString sha = info.sha.toLower();
    const ModelFileInfo* listed = info.file(fileName);
    // An empty file list is taken as unknown and the download is tried anyway. A non-empty list
    // that lacks the file means the file does not exist.
    if (!info.files.isEmpty() && !listed)
        throw ModelHubError(ModelHubErrorKind::NotFound, {repository + QLatin1Char('/') + fileName}, 404);
    const QString publishedHash = listed ? listed->sha256 : QString();
    const qint64 publishedSize = listed ? listed->sizeBytes : -1;

    // A cached file is reused when the hub gives no size or the sizes match. The reference is
    // written even then, so refs/main names this commit without any download.
    if (const std::optional<QString> existing = m_cache.existingFile(repository, sha, variant, fileName)) {
        const qint64 size = QFileInfo(*existing).size();
        if (publishedSize < 0 || size == publishedSize) {
            m_cache.writeReference(repository, sha);
            if (progress)
                progress(DownloadProgress{1.0, size, size});
            co_return m_cache.variantFolder(repository, sha, variant);
        }
    }

    Transfer transfer;
    transfer.label = repository + QLatin1Char('/') + fileName;
    transfer.progress = std::move(progress);
    transfer.total = publishedSize;
    // The partial file is named by the published hash when there is one, so any commit with that
    // content resumes the same file. Otherwise it is named "<sha>.<fileName>".
    const QString partialPath =
        m_cache.partialPath(repository, publishedHash.isEmpty() ? sha + QLatin1Char('.') + fileName : publishedHash);
    if (!QDir().mkpath(QFileInfo(partialPath).absolutePath()))
        throw ModelHubError(ModelHubErrorKind::WriteFailed, {QFileInfo(partialPath).absolutePath(), QStringLiteral("cannot create the folder")});
    transfer.file.setFileName(partialPath);
    if (!transfer.file.open(QIODevice::ReadWrite))
        throw ModelHubError(ModelHubErrorKind::WriteFailed, {partialPath, transfer.file.errorString()});
    transfer.size = transfer.file.size();
    // A leftover longer than the published size cannot be a prefix of the file, so it is
    // discarded.
    if (publishedSize >= 0 && transfer.size > publishedSize)
        transfer.truncate();
    // Writing resumes at the end of whatever was kept, which is also the offset transferOnce asks
    // for in its Range header.
    transfer.file.seek(transfer.size);

    const QUrl address = resolveAddress(repository, sha, fileName);
    int interruptionCount = 0;
    bool restartedFromZero = false;
    // Completed ends the loop. RestartFromZero is allowed once, after truncating. Interrupted is
    // retried up to m_resumeAttemptCount times, each attempt resuming from the bytes gained so
    // far, and then the last interruption is thrown.
    for (;;) {
        const TransferOutcome outcome = co_await transferOnce(address, transfer, stop);
        if (outcome == TransferOutcome::Completed)
            break;
        if (outcome == TransferOutcome::RestartFromZero) {
            if (restartedFromZero || !transfer.truncate())
                throw ModelHubError(ModelHubErrorKind::BadResponse, {addressLabel(address)});
            restartedFromZero = true;
            continue;
        }
        if (++interruptionCount > m_resumeAttemptCount)
            throw *transfer.interruption;
    }

    // The file is flushed and synced before it is hashed and renamed into the cache. A failure of
    // either step is reported as WriteFailed.
    const bool flushed = transfer.file.flush() && ::fsync(transfer.file.handle()) == 0;
    transfer.file.close();
    if (!flushed)
        throw ModelHubError(ModelHubErrorKind::WriteFailed, {partialPath, transfer.file.errorString()});
    if (stop.stop_requested())
        throw ModelHubError(ModelHubErrorKind::Cancelled);

    // The listed hash is preferred. Otherwise an entity tag of 64 digits is taken as a SHA-256 of
    // the content; a 40-digit tag is not compared.
    const QString expectedHash = !publishedHash.isEmpty() ? publishedHash
                                 : transfer.entityTag.size() == 64 ? transfer.entityTag
                                                                   : QString();
    const QString digest = co_await sha256OfFile(partialPath, stop);
    if (stop.stop_requested())
        throw ModelHubError(ModelHubErrorKind::Cancelled);
    if (digest.isEmpty())
        throw ModelHubError(ModelHubErrorKind::WriteFailed, {partialPath, QStringLiteral("cannot read the file back")});
    // Only a known size or hash can fail this check; with neither, any completed transfer is
    // accepted.
    const bool sizeMatches = publishedSize < 0 || transfer.size == publishedSize;
    if ((!expectedHash.isEmpty() && digest != expectedHash) || !sizeMatches) {
        // The bytes are wrong, so resuming them later would only fail again.
        QFile::remove(partialPath);
        throw ModelHubError(ModelHubErrorKind::HashMismatch, {fileName});
    }

    // The blob is named by the expected hash, else by the entity tag, else by the computed digest.
    const QString blobName = !expectedHash.isEmpty() ? expectedHash
                             : !transfer.entityTag.isEmpty() ? transfer.entityTag
                                                             : digest;
    const QString folder = m_cache.placeFile(repository, sha, variant, fileName, partialPath, blobName);
    m_cache.writeReference(repository, sha);
    // The total is set to the bytes written, so the final forced report shows a fraction of 1.
    transfer.total = transfer.size;
    transfer.report(true);
    co_return folder;
}

QCoro::Task<ModelHubClient::TransferOutcome> ModelHubClient::transferOnce(QUrl address, Transfer& transfer,
                                                                          std::stop_token stop)
{
    // Tells whether this attempt wrote anything. An attempt that fails without gaining bytes
    // throws at once; one that gained bytes returns Interrupted so the caller can resume.
    const qint64 sizeAtStart = transfer.size;
    for (int redirectCount = 0;; ++redirectCount) {
        if (stop.stop_requested())
            throw ModelHubError(ModelHubErrorKind::Cancelled);
        QNetworkRequest request = makeRequest(address);
        // A non-empty partial file asks only for the rest. A server that ignores Range answers
        // 200, and beginBody then truncates the file and starts over.
        if (transfer.size > 0)
            request.setRawHeader("Range", "bytes=" + QByteArray::number(transfer.size) + '-');
        const bool askedForRange = transfer.size > 0;
        ReplyPointer reply(m_network->get(request));
        QNetworkReply* const raw = reply.get();
        ReplyWatch watch(raw, m_inactivityTimeoutMilliseconds, stop);

        bool receiving = false;
        bool mustRestart = false;
        std::optional<ModelHubError> failure;

        // Sets up the partial file for the answer's body; false stops the transfer.
        auto beginBody = [&](int status) -> bool {
            transfer.takeEntityTag(raw);
            if (status == 206) {
                // Example: "bytes 500-999/1000" must start at the 500 bytes already kept. The
                // figure after the slash replaces transfer.total unless it is "*".
                static const QRegularExpression rangePattern(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+|\\*)$"));
                const auto match = rangePattern.match(QString::fromLatin1(raw->rawHeader("Content-Range")).trimmed());
                // A 206 that was not asked for, cannot be parsed, or starts anywhere but the
                // partial file's end cannot be appended, so the download restarts from zero.
                if (!askedForRange || !match.hasMatch() || match.captured(1).toLongLong() != transfer.size) {
                    mustRestart = true;
                    return false;
                }
                if (match.captured(3) != QLatin1String("*"))
                    transfer.total = match.captured(3).toLongLong();
            } else {
                // The whole file: whatever was kept from before is dropped.
                if (transfer.size > 0 && !transfer.truncate()) {
                    failure = ModelHubError(ModelHubErrorKind::WriteFailed, {transfer.file.fileName(), transfer.file.errorString()});
                    return false;
                }
                const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
                if (length.isValid())
                    transfer.total = length.toLongLong();
            }
            if (transfer.total > 0) {
                // Free space is compared with the bytes still to come, total minus size. The check
                // is skipped when the volume gives no figure.
                const QStorageInfo storage(QFileInfo(transfer.file.fileName()).absolutePath());
                if (storage.isValid() && storage.bytesAvailable() >= 0
                    && storage.bytesAvailable() < transfer.total - transfer.size) {
                    failure = ModelHubError(ModelHubErrorKind::DiskFull, {transfer.label, storage.rootPath()});
                    return false;
                }
            }
            transfer.report(true);
            return true;
        };

        auto takeBody = [&]() {
            // Runs on every readyRead and once more after the reply finishes. It does nothing
            // after a failure or a restart is set, or once the reply is closed.
            if (failure || mustRestart || !raw->isOpen())
                return;
            const int status = httpStatus(raw);
            if (status != 200 && status != 206)
                return;  // a redirect or an error page, read when the answer is complete
            // beginBody runs once, on the first data of a 200 or 206 body, before anything is
            // written.
            if (!receiving) {
                if (!beginBody(status)) {
                    raw->abort();
                    return;
                }
                receiving = true;
            }
            const QByteArray chunk = raw->readAll();
            if (chunk.isEmpty())
                return;
            // errno is cleared so that a value left over from an earlier call is not taken as the
            // cause of this failure.
            errno = 0;
            if (transfer.file.write(chunk) != chunk.size()) {
                // ENOSPC (no space) and EDQUOT (quota exceeded) are both reported as DiskFull.
                const bool noSpace = errno == ENOSPC || errno == EDQUOT;
                failure = noSpace ? ModelHubError(ModelHubErrorKind::DiskFull, {transfer.label, QFileInfo(transfer.file.fileName()).absolutePath()})
                                  : ModelHubError(ModelHubErrorKind::WriteFailed, {transfer.file.fileName(), transfer.file.errorString()});
                raw->abort();
                return;
            }
            transfer.size += chunk.size();
            transfer.report(false);
        };
        // raw is the context object, so the connection ends when the reply is deleted;
        // ReplyDeleter also disconnects it first.
        QObject::connect(raw, &QNetworkReply::readyRead, raw, takeBody);

        co_await raw;
        // Drains bytes that arrived without a final readyRead before the reply finished.
        takeBody();

        // Cancellation is checked first, because a stop also aborts the reply, which would
        // otherwise look like a connection failure.
        if (stop.stop_requested())
            throw ModelHubError(ModelHubErrorKind::Cancelled);
        if (failure)
            throw *failure;
        if (mustRestart)
            co_return TransferOutcome::RestartFromZero;

        const int status = httpStatus(raw);
        const bool gained = transfer.size > sizeAtStart;
        if (status == 0) {
            ModelHubError error = connectionError(raw, watch, address);
            if (!gained)
                throw error;
            transfer.interruption = error;
            co_return TransferOutcome::Interrupted;
        }
        // A redirect answer may carry the entity tag, so it is read before following. The next
        // round sends Range again from the unchanged transfer.size.
        if (isRedirect(status)) {
            transfer.takeEntityTag(raw);
            const QUrl location = redirectTarget(address, raw);
            if (redirectCount >= maximumRedirectCount || !mayFollowRedirect(address, location))
                throw ModelHubError(ModelHubErrorKind::BadResponse, {addressLabel(address)});
            address = location;
            continue;
        }
        // 416 after a Range request means the offset is not within the file on the server, so the
        // kept bytes are dropped and the download begins again.
        if (status == 416 && askedForRange)
            co_return TransferOutcome::RestartFromZero;
        if (status == 404)
            throw ModelHubError(ModelHubErrorKind::NotFound, {transfer.label}, status);
        if (status != 200 && status != 206)
            throw ModelHubError(ModelHubErrorKind::ServerError, {QString::number(status), addressLabel(address)}, status);

        // A body shorter than the known total counts as an interruption even when Qt reports no
        // error.
        const bool incomplete = transfer.total >= 0 && transfer.size < transfer.total;
        if (raw->error() != QNetworkReply::NoError || watch.timedOut() || incomplete) {
            ModelHubError error = watch.timedOut()
                ? ModelHubError(ModelHubErrorKind::TimedOut, {addressLabel(address)})
                : ModelHubError(ModelHubErrorKind::NoConnection, {addressLabel(address), raw->errorString()});
            if (!gained)
                throw error;
            transfer.interruption = error;
            co_return TransferOutcome::Interrupted;
        }
        // More bytes than the announced total means the body cannot be the file.
        if (transfer.total >= 0 && transfer.size > transfer.total)
            throw ModelHubError(ModelHubErrorKind::BadResponse, {addressLabel(address)});
        co_return TransferOutcome::Completed;
    }
}

} // namespace vellumark
