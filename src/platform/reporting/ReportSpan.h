#pragma once

#include <QString>

#include <memory>

namespace vellumark {

// How a transaction or span ended.
enum class SpanStatus { ok, internalError, cancelled };

// A timed piece of work: a transaction (the root, made by
// ErrorReporter::startTransaction) or one of its child spans. A default-made
// span records nothing, so callers never need to test whether reporting runs.
// Copies refer to the same span. The transaction is written when it finishes;
// spans still open then are written without an end.
class ReportSpan
{
public:
    ReportSpan() = default;

    bool isRecording() const;

    ReportSpan startChild(const QString& operation, const QString& description = {}) const;
    void setTag(const QString& name, const QString& value) const;
    // Ends the span; a second finish changes nothing.
    void finish(SpanStatus status = SpanStatus::ok) const;

    static QString rawValue(SpanStatus status);

    struct Transaction;

private:
    friend class ErrorReporter;
    ReportSpan(std::shared_ptr<Transaction> transaction, int spanIndex);
    // A recording transaction; it is written through the reporter when it finishes.
    static ReportSpan newTransaction(const QString& name, const QString& operation);

    std::shared_ptr<Transaction> m_transaction;
    int m_spanIndex = 0;
};

} // namespace vellumark
