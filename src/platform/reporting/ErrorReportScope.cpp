#include "platform/reporting/ErrorReportScope.h"

namespace vellumark {

void ErrorReportScope::setTag(const QString& name, const QString& value)
{
    for (auto& tag : m_tags) {
        if (tag.first == name) {
            tag.second = value;
            return;
        }
    }
    m_tags.append({name, value});
}

} // namespace vellumark
