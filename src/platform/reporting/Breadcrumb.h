#pragma once

#include <QDateTime>
#include <QString>

namespace vellumark {

// Severity of a breadcrumb, mildest first.
enum class BreadcrumbLevel { debug, info, warning, error, fatal };

// A short note of what happened before an error; reports carry the latest ones.
struct Breadcrumb
{
    QString message;
    QString category;
    BreadcrumbLevel level = BreadcrumbLevel::info;
    QDateTime timestamp;

    static QString rawValue(BreadcrumbLevel level);
};

} // namespace vellumark
