/*
 * Stores and reads short text secrets under one service name, and moves items kept under a second,
 * legacy service name into it. The synchronous operations go through SecretStore. The asynchronous
 * ones drive QtKeychain jobs through awaitJob(), which turns a job's finished signal or a time-out
 * into one awaited result. Both paths decode stored bytes as strict UTF-8 and pass each secret
 * they read or write to the reporter's redaction.
 */
#include "library/KeychainHelper.h"

#include "library/LibraryLocations.h"
#include "platform/keychain/SecretStore.h"
#include "platform/reporting/ErrorReporter.h"

#include <QPromise>
#include <QStringDecoder>
#include <QTimer>

#include <qcoro/qcorofuture.h>
#include <qt6keychain/keychain.h>

#include <memory>

namespace vellumark {

namespace {

std::optional<QString> decodedText(const SecretStore::ReadResult& result)
{
    if (result.outcome != SecretStore::Outcome::found)
        return std::nullopt;
    // A stateless decoder flags any malformed sequence, so invalid stored bytes read as absent
    // rather than as damaged text.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(result.data);
    if (decoder.hasError())
        return std::nullopt;
    // A secret that passes through here must never show up in an error report.
    ErrorReporter::redactValue(text);
    return text;
}

// Runs a QtKeychain job and resumes the awaiting coroutine when it finished
// or the store's time-out passed (then the outcome is a failure).
QCoro::Task<SecretStore::ReadResult> awaitJob(QKeychain::Job* job)
{
    // The job must still exist after it emits finished. It is therefore deleted by the owner
    // below, through deleteLater() when the coroutine ends, and not automatically. With the
    // insecure fallback off, a missing secret store makes the job fail.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    std::unique_ptr<QKeychain::Job, void (*)(QKeychain::Job*)> owner(job, [](QKeychain::Job* done) {
        done->deleteLater();
    });

    // The finished handler and the timer can both fire, and they share one promise. The settled
    // flag lets only the first result through, so a job that finishes after its time-out is
    // ignored.
    struct Shared
    {
        QPromise<SecretStore::ReadResult> promise;
        bool settled = false;
    };
    auto shared = std::make_shared<Shared>();
    shared->promise.start();
    QFuture<SecretStore::ReadResult> future = shared->promise.future();
    const auto settle = [shared](const SecretStore::ReadResult& result) {
        if (shared->settled)
            return;
        shared->settled = true;
        shared->promise.addResult(result);
        shared->promise.finish();
    };
    QObject::connect(job, &QKeychain::Job::finished, job, [settle](QKeychain::Job* finished) {
        switch (finished->error()) {
        // Every kind of job maps NoError to found. A write or delete job is not a ReadPasswordJob,
        // so it settles with empty data, and callers take found as success.
        case QKeychain::NoError: {
            auto* readJob = qobject_cast<QKeychain::ReadPasswordJob*>(finished);
            settle({SecretStore::Outcome::found, readJob ? readJob->binaryData() : QByteArray()});
            break;
        }
        case QKeychain::EntryNotFound:
            settle({SecretStore::Outcome::notFound, {}});
            break;
        default:
            settle({SecretStore::Outcome::failed, {}});
            break;
        }
    });
    // The timer is a child of the job, so it is deleted together with the job.
    auto* timer = new QTimer(job);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, job, [settle] { settle({SecretStore::Outcome::failed, {}}); });
    timer->start(SecretStore::timeoutMilliseconds);
    job->start();
    co_return co_await future;
}

QCoro::Task<SecretStore::ReadResult> readItem(QString service, QString key)
{
    auto* job = new QKeychain::ReadPasswordJob(service);
    job->setKey(key);
    co_return co_await awaitJob(job);
}

QCoro::Task<bool> writeItem(QString service, QString key, QByteArray bytes)
{
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setKey(key);
    job->setTextData(QString::fromUtf8(bytes));
    const SecretStore::ReadResult result = co_await awaitJob(job);
    co_return result.outcome == SecretStore::Outcome::found;
}

QCoro::Task<bool> removeItem(QString service, QString key)
{
    auto* job = new QKeychain::DeletePasswordJob(service);
    job->setKey(key);
    const SecretStore::ReadResult result = co_await awaitJob(job);
    // An entry that was not there counts as removed; only a store failure gives false.
    co_return result.outcome != SecretStore::Outcome::failed;
}

} // namespace

QString KeychainHelper::service()
{
    static const QString name = QString::fromLatin1(LibraryLocations::applicationIdentifier);
    return name;
}

QString KeychainHelper::legacyService()
{
    static const QString name = service() + QStringLiteral(".legacy");
    return name;
}

std::optional<QString> KeychainHelper::read(const QString& key)
{
    return decodedText(SecretStore::read(service(), key));
}

std::optional<QString> KeychainHelper::readLegacy(const QString& key)
{
    return decodedText(SecretStore::read(legacyService(), key));
}

std::optional<QString> KeychainHelper::readMovingLegacy(const QString& key)
{
    // The current store wins. The legacy store is read only when the current one has nothing, and
    // a value found there is saved; that save removes the legacy item once it succeeds.
    if (std::optional<QString> current = read(key))
        return current;
    std::optional<QString> legacy = readLegacy(key);
    if (legacy)
        save(*legacy, key);
    return legacy;
}

bool KeychainHelper::save(const QString& value, const QString& key)
{
    // Lone surrogates cannot be written as UTF-8 without loss.
    if (!value.isValidUtf16())
        return false;
    const QByteArray bytes = value.toUtf8();
    ErrorReporter::redactValue(value);

    if (!SecretStore::write(service(), key, bytes))
        return false;
    // The store replaces an item of the same kind in place; an item of
    // another kind under the same key would still shadow the new one.
    const SecretStore::ReadResult check = SecretStore::read(service(), key);
    if (check.outcome == SecretStore::Outcome::found && check.data != bytes) {
        if (!SecretStore::remove(service(), key) || !SecretStore::write(service(), key, bytes))
            return false;
    }
    // The legacy item is removed only after the current item is in place. A failed removal is not
    // reported, because read() finds the current item first.
    SecretStore::remove(legacyService(), key);
    return true;
}

bool KeychainHelper::remove(const QString& key)
{
    return SecretStore::remove(service(), key);
}

bool KeychainHelper::removeLegacy(const QString& key)
{
    return SecretStore::remove(legacyService(), key);
}

QCoro::Task<std::optional<QString>> KeychainHelper::readAsync(QString key)
{
    co_return decodedText(co_await readItem(service(), key));
}

QCoro::Task<std::optional<QString>> KeychainHelper::readLegacyAsync(QString key)
{
    co_return decodedText(co_await readItem(legacyService(), key));
}

QCoro::Task<std::optional<QString>> KeychainHelper::readMovingLegacyAsync(QString key)
{
    if (std::optional<QString> current = co_await readAsync(key))
        co_return current;
    std::optional<QString> legacy = co_await readLegacyAsync(key);
    if (legacy)
        co_await saveAsync(*legacy, key);
    co_return legacy;
}

QCoro::Task<bool> KeychainHelper::saveAsync(QString value, QString key)
{
    if (!value.isValidUtf16())
        co_return false;
    const QByteArray bytes = value.toUtf8();
    ErrorReporter::redactValue(value);

    // This is the same sequence as save(), with each store call awaited instead of run in a nested
    // loop.
    if (!co_await writeItem(service(), key, bytes))
        co_return false;
    // As in save(): an item of another kind under the same key would shadow the new one.
    const SecretStore::ReadResult check = co_await readItem(service(), key);
    if (check.outcome == SecretStore::Outcome::found && check.data != bytes) {
        if (!co_await removeItem(service(), key) || !co_await writeItem(service(), key, bytes))
            co_return false;
    }
    co_await removeItem(legacyService(), key);
    co_return true;
}

QCoro::Task<bool> KeychainHelper::removeAsync(QString key)
{
    co_return co_await removeItem(service(), key);
}

QCoro::Task<bool> KeychainHelper::removeLegacyAsync(QString key)
{
    co_return co_await removeItem(legacyService(), key);
}

} // namespace vellumark
