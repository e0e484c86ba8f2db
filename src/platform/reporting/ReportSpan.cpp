#include "platform/reporting/ReportSpan.h"

#include "platform/reporting/ErrorReporter.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QUuid>

#include <optional>

namespace vellumark {

namespace {

QString spanIdentifier()
{
    return QUuid::createUuid().toString(QUuid::Id128).left(16);
}

QString timestampText(const QDateTime& time)
{
    return time.toString(Qt::ISODateWithMs);
}

} // namespace

struct ReportSpan::Transaction
{
    struct Span
    {
        QString identifier;
        int parentIndex = -1;
        QString operation;
        QString description;
        QList<QPair<QString, QString>> tags;
        QDateTime start;
        QDateTime end;
        std::optional<SpanStatus> status;
    };

    QMutex mutex;
    QString name;
    QString traceIdentifier;
    // The transaction itself is span 0.
    QList<Span> spans;
    bool written = false;
};

ReportSpan::ReportSpan(std::shared_ptr<Transaction> transaction, int spanIndex)
    : m_transaction(std::move(transaction))
    , m_spanIndex(spanIndex)
{
}

ReportSpan ReportSpan::newTransaction(const QString& name, const QString& operation)
{
    auto transaction = std::make_shared<Transaction>();
    transaction->name = ErrorReporter::sanitized(name);
    transaction->traceIdentifier = QUuid::createUuid().toString(QUuid::Id128);
    Transaction::Span root;
    root.identifier = spanIdentifier();
    root.operation = ErrorReporter::sanitized(operation);
    root.start = QDateTime::currentDateTimeUtc();
    transaction->spans.append(root);
    return ReportSpan(std::move(transaction), 0);
}

bool ReportSpan::isRecording() const
{
    if (!m_transaction)
        return false;
    QMutexLocker locker(&m_transaction->mutex);
    return !m_transaction->written && !m_transaction->spans[m_spanIndex].status;
}

ReportSpan ReportSpan::startChild(const QString& operation, const QString& description) const
{
    if (!m_transaction)
        return {};
    QMutexLocker locker(&m_transaction->mutex);
    if (m_transaction->written)
        return {};
    Transaction::Span span;
    span.identifier = spanIdentifier();
    span.parentIndex = m_spanIndex;
    span.operation = ErrorReporter::sanitized(operation);
    span.description = ErrorReporter::sanitized(description);
    span.start = QDateTime::currentDateTimeUtc();
    m_transaction->spans.append(span);
    return ReportSpan(m_transaction, int(m_transaction->spans.size()) - 1);
}

void ReportSpan::setTag(const QString& name, const QString& value) const
{
    if (!m_transaction)
        return;
    QMutexLocker locker(&m_transaction->mutex);
    auto& tags = m_transaction->spans[m_spanIndex].tags;
    const QString cleanValue = ErrorReporter::sanitized(value);
    for (auto& tag : tags) {
        if (tag.first == name) {
            tag.second = cleanValue;
            return;
        }
    }
    tags.append({name, cleanValue});
}

void ReportSpan::finish(SpanStatus status) const
{
    if (!m_transaction)
        return;
    QJsonObject event;
    {
        QMutexLocker locker(&m_transaction->mutex);
        auto& span = m_transaction->spans[m_spanIndex];
        if (m_transaction->written || span.status)
            return;
        span.status = status;
        span.end = QDateTime::currentDateTimeUtc();
        if (m_spanIndex != 0)
            return;
        m_transaction->written = true;

        auto tagsObject = [](const QList<QPair<QString, QString>>& tags) {
            QJsonObject object;
            for (const auto& [name, value] : tags)
                object.insert(name, value);
            return object;
        };
        QJsonArray children;
        for (qsizetype index = 1; index < m_transaction->spans.size(); ++index) {
            const auto& child = m_transaction->spans[index];
            QJsonObject object{
                {QStringLiteral("spanId"), child.identifier},
                {QStringLiteral("parentSpanId"), m_transaction->spans[child.parentIndex].identifier},
                {QStringLiteral("op"), child.operation},
                {QStringLiteral("startTimestamp"), timestampText(child.start)},
                {QStringLiteral("tags"), tagsObject(child.tags)},
            };
            if (!child.description.isEmpty())
                object.insert(QStringLiteral("description"), child.description);
            if (child.status) {
                object.insert(QStringLiteral("status"), rawValue(*child.status));
                object.insert(QStringLiteral("timestamp"), timestampText(child.end));
            }
            children.append(object);
        }
        const auto& root = m_transaction->spans[0];
        event = QJsonObject{
            {QStringLiteral("type"), QStringLiteral("transaction")},
            {QStringLiteral("transaction"), m_transaction->name},
            {QStringLiteral("traceId"), m_transaction->traceIdentifier},
            {QStringLiteral("spanId"), root.identifier},
            {QStringLiteral("op"), root.operation},
            {QStringLiteral("status"), rawValue(status)},
            {QStringLiteral("startTimestamp"), timestampText(root.start)},
            {QStringLiteral("timestamp"), timestampText(root.end)},
            {QStringLiteral("tags"), tagsObject(root.tags)},
            {QStringLiteral("spans"), children},
        };
    }
    ErrorReporter::writeTransaction(event);
}

QString ReportSpan::rawValue(SpanStatus status)
{
    switch (status) {
    case SpanStatus::ok: return QStringLiteral("ok");
    case SpanStatus::internalError: return QStringLiteral("internal_error");
    case SpanStatus::cancelled: return QStringLiteral("cancelled");
    }
    return QStringLiteral("ok");
}

} // namespace vellumark
