/*
 * Turns a thrown error into the plain record the pipeline shows and decides on. It rethrows the
 * stored exception and lets the first matching catch fill the text, domain and code. Only a
 * service or capture cancellation is marked cancelled, and only a transport abort is marked
 * networkReplyAborted. isCancellation then counts either mark as a stop only when the run's stop
 * was requested.
 */
#include "detail/PipelineFailure.h"

#include "consolidation/ConsolidationError.h"
#include "export/ExportError.h"
#include "screenshots/ScreenshotCaptureError.h"
#include "platform/errors/ServiceError.h"

#include <QException>

namespace vellumark {

QString PipelineFailure::networkDomain()
{
    return QStringLiteral("QNetworkReply");
}

PipelineFailure PipelineFailure::from(std::exception_ptr error)
{
    PipelineFailure failure;
    try {
        // Rethrowing is how the stored exception's dynamic type is found. Catch clauses are tried
        // in order, so the QUnhandledException clause must stay above the std::exception one,
        // which would otherwise take it first through its base class.
        std::rethrow_exception(error);
    } catch (const ServiceError& serviceError) {
        failure.localizedDescription = serviceError.localizedDescription();
        failure.domain = serviceError.domain();
        failure.code = serviceError.code();
        if (serviceError.isCancellation())
            failure.kind = Kind::cancelled;
        else if (failure.domain == networkDomain() && failure.code == networkReplyAbortedCode)
            failure.kind = Kind::networkReplyAborted;
    } catch (const ConsolidationError& consolidationError) {
        // Not yet of the service error family: its transport code carries the
        // refused connection (61) and a transfer we aborted.
        failure.localizedDescription = consolidationError.description();
        failure.domain = QStringLiteral("ConsolidationService");
        failure.code = consolidationError.platformCode();
        if (consolidationError.kind() == ConsolidationError::Kind::transportFailed
            && failure.code == networkReplyAbortedCode)
            failure.kind = Kind::networkReplyAborted;
    } catch (const ScreenshotCaptureError& captureError) {
        failure.localizedDescription = captureError.localizedDescription();
        failure.domain = captureError.domain();
        failure.code = captureError.code();
        if (captureError.kind() == ScreenshotCaptureError::Kind::cancelled)
            failure.kind = Kind::cancelled;
    } catch (const ExportError& exportError) {
        failure.localizedDescription = exportError.localizedDescription();
        failure.domain = exportError.domain();
        failure.code = exportError.code();
    } catch (const QUnhandledException& unhandled) {
        // An error thrown on a worker of QtConcurrent reaches the caller
        // wrapped; the description and kind are those of the error inside.
        if (unhandled.exception())
            return from(unhandled.exception());
        failure.localizedDescription = QStringLiteral("Unknown error");
    } catch (const std::exception& other) {
        failure.localizedDescription = QString::fromUtf8(other.what());
    } catch (...) {
        failure.localizedDescription = QStringLiteral("Unknown error");
    }
    return failure;
}

bool PipelineFailure::isCancellation(const PipelineFailure& failure, bool stopRequested)
{
    // Without a requested stop, even a cancelled or aborted step counts as a failure, for example
    // a network abort that no stop caused.
    return stopRequested && failure.kind != Kind::failure;
}

} // namespace vellumark
