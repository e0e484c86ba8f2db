#include "platform/reporting/Breadcrumb.h"

namespace vellumark {

QString Breadcrumb::rawValue(BreadcrumbLevel level)
{
    switch (level) {
    case BreadcrumbLevel::debug: return QStringLiteral("debug");
    case BreadcrumbLevel::info: return QStringLiteral("info");
    case BreadcrumbLevel::warning: return QStringLiteral("warning");
    case BreadcrumbLevel::error: return QStringLiteral("error");
    case BreadcrumbLevel::fatal: return QStringLiteral("fatal");
    }
    return QStringLiteral("info");
}

} // namespace vellumark
