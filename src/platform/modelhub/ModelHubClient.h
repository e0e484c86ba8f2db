#pragma once

#include "DownloadProgress.h"
#include "ModelHubCache.h"
#include "ModelInfo.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <stop_token>

class QNetworkAccessManager;

namespace vellumark {

enum class ModelInfoDetail {
    CommitOnly,      // what the plain model-information address gives
    WithFileHashes,  // also the files' sizes and content hashes
};

// Talks to a model hub over HTTP: model information and file downloads into
// the hub's cache layout. Downloads resume a partial file left by an earlier
// attempt, verify the content against the SHA-256 the hub publishes for it,
// and only then move it into place. Every failure is thrown as a
// ModelHubError; a stop request aborts the transfer at once. Use it on the
// thread that made it (normally the GUI thread); progress handlers run there.
class ModelHubClient
{
public:
    explicit ModelHubClient(QUrl baseAddress = defaultBaseAddress(), ModelHubCache cache = ModelHubCache());
    ~ModelHubClient();
    ModelHubClient(const ModelHubClient&) = delete;
    ModelHubClient& operator=(const ModelHubClient&) = delete;

    // The public hub, or the address in VELLUMARK_MODEL_HUB_URL when set.
    static QUrl defaultBaseAddress();
    static constexpr const char* userAgent = "Vellumark/1.0";

    const QUrl& baseAddress() const { return m_baseAddress; }
    const ModelHubCache& cache() const { return m_cache; }

    // Redirects followed per request, for the model information and for
    // downloads alike.
    static constexpr int maximumRedirectCount = 10;
    // Whether a redirect from one address to another is followed: to http
    // or https, on the same scheme or from http up to https, never from
    // https down to http.
    static bool mayFollowRedirect(const QUrl& from, const QUrl& to);

    // A request fails when the hub sends nothing for this long.
    void setInactivityTimeoutMilliseconds(int milliseconds) { m_inactivityTimeoutMilliseconds = milliseconds; }
    int inactivityTimeoutMilliseconds() const { return m_inactivityTimeoutMilliseconds; }
    // How often an interrupted download is resumed before giving up.
    void setResumeAttemptCount(int count) { m_resumeAttemptCount = count; }

    // GET <base>/api/models/<repository>, following redirects (a renamed
    // repository) under mayFollowRedirect(); only a final 200 is accepted.
    QCoro::Task<ModelInfo> fetchModelInfo(QString repository, ModelInfoDetail detail = ModelInfoDetail::CommitOnly,
                                          std::stop_token stop = {});

    // Downloads <fileName> of the repository's latest revision and places it
    // at snapshots/<sha>/<variant>/<fileName>; returns that variant folder.
    // A file already in place for the latest revision is not fetched again.
    QCoro::Task<QString> downloadVariant(QString repository, QString variant, QString fileName,
                                         DownloadProgressHandler progress = {}, std::stop_token stop = {});

private:
    struct Transfer;
    enum class TransferOutcome { Completed, Interrupted, RestartFromZero };

    QUrl resolveAddress(const QString& repository, const QString& revision, const QString& fileName) const;
    QCoro::Task<TransferOutcome> transferOnce(QUrl address, Transfer& transfer, std::stop_token stop);

    QUrl m_baseAddress;
    ModelHubCache m_cache;
    std::unique_ptr<QNetworkAccessManager> m_network;
    int m_inactivityTimeoutMilliseconds = 15000;
    int m_resumeAttemptCount = 4;
};

} // namespace vellumark
