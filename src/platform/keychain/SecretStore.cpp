/*
 * Turns QtKeychain's asynchronous read, write and delete jobs into blocking calls. Each public
 * method builds a job for one service and account and hands it to runJob. It then maps the
 * finished flag and the QtKeychain error into its own result. runJob runs a local event loop until
 * the job's finished signal or the time-out quits it, and a job still unfinished then counts as
 * failed.
 */
#include "platform/keychain/SecretStore.h"

#include <QEventLoop>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <memory>

namespace vellumark {

namespace {

struct JobResult
{
    bool finished = false;
    QKeychain::Error error = QKeychain::OtherError;
    QByteArray data;
};

// Starts the job and waits until it finishes or the time-out passes. The job
// deletes itself when it is done, also after a time-out.
std::shared_ptr<JobResult> runJob(QKeychain::Job* job)
{
    // Shared between the caller and the lambda, so the result stays valid whichever of them goes
    // first.
    auto result = std::make_shared<JobResult>();
    // The job frees itself after it finishes, so no caller ever deletes it.
    job->setAutoDelete(true);
    job->setInsecureFallback(false);

    QEventLoop loop;
    // The loop is the connection's context, so the connection is dropped when the loop is
    // destroyed at return.
    QObject::connect(job, &QKeychain::Job::finished, &loop, [result, &loop](QKeychain::Job* finishedJob) {
        result->finished = true;
        result->error = finishedJob->error();
        // Only a read job carries data; after a write or delete, data stays empty.
        if (auto* readJob = qobject_cast<QKeychain::ReadPasswordJob*>(finishedJob))
            result->data = readJob->binaryData();
        loop.quit();
    });
    // Quitting on the time-out leaves finished false, which every caller treats as failure.
    QTimer::singleShot(SecretStore::timeoutMilliseconds, &loop, &QEventLoop::quit);
    // The connection is made before start(), so a job that finishes inside start() is still
    // recorded; the check below then skips exec().
    job->start();
    // The connection ends with the loop, so a job that outlives the wait
    // reaches nothing of ours.
    if (!result->finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return result;
}

} // namespace

SecretStore::ReadResult SecretStore::read(const QString& service, const QString& account)
{
    auto* job = new QKeychain::ReadPasswordJob(service);
    job->setKey(account);
    const auto result = runJob(job);
    // A time-out is reported as failed, never as notFound.
    if (!result->finished)
        return {Outcome::failed, {}};
    switch (result->error) {
    case QKeychain::NoError:
        return {Outcome::found, result->data};
    case QKeychain::EntryNotFound:
        return {Outcome::notFound, {}};
    default:
        return {Outcome::failed, {}};
    }
}

bool SecretStore::write(const QString& service, const QString& account, const QByteArray& data, Encoding encoding)
{
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setKey(account);
    if (encoding == Encoding::text)
        job->setTextData(QString::fromUtf8(data));
    else
        job->setBinaryData(data);
    const auto result = runJob(job);
    // Both a time-out and any store error give false.
    return result->finished && result->error == QKeychain::NoError;
}

bool SecretStore::remove(const QString& service, const QString& account)
{
    auto* job = new QKeychain::DeletePasswordJob(service);
    job->setKey(account);
    const auto result = runJob(job);
    // A missing entry counts as success, so removing twice is not an error.
    return result->finished
        && (result->error == QKeychain::NoError || result->error == QKeychain::EntryNotFound);
}

} // namespace vellumark
