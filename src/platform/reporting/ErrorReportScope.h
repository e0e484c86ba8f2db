#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace vellumark {

// The context of one captured error, filled in by the capturing code.
class ErrorReportScope
{
public:
    // Sets the tag of that name, replacing an earlier value.
    void setTag(const QString& name, const QString& value);
    // The tags in the order they were first set.
    const QList<QPair<QString, QString>>& tags() const { return m_tags; }

private:
    QList<QPair<QString, QString>> m_tags;
};

} // namespace vellumark
