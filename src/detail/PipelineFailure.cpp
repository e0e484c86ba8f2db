#include "detail/PipelineFailure.h"

#include "platform/errors/ServiceError.h"

namespace vellumark {

QString PipelineFailure::networkDomain()
{
    return QStringLiteral("QNetworkReply");
}

PipelineFailure PipelineFailure::from(std::exception_ptr error)
{
    PipelineFailure failure;
    try {
        std::rethrow_exception(error);
    } catch (const ServiceError& serviceError) {
        failure.localizedDescription = serviceError.localizedDescription();
        failure.domain = serviceError.domain();
        failure.code = serviceError.code();
        if (serviceError.isCancellation())
            failure.kind = Kind::cancelled;
        else if (failure.domain == networkDomain() && failure.code == networkReplyAbortedCode)
            failure.kind = Kind::networkReplyAborted;
    } catch (const std::exception& other) {
        failure.localizedDescription = QString::fromUtf8(other.what());
    } catch (...) {
        failure.localizedDescription = QStringLiteral("Unknown error");
    }
    return failure;
}

bool PipelineFailure::isCancellation(const PipelineFailure& failure, bool stopRequested)
{
    return stopRequested && failure.kind != Kind::failure;
}

} // namespace vellumark
