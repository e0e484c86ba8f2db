/*
 * Builds the log text of a ToolError as "<domain> error <code>: <description>".
 */
#include "import/ToolError.h"

namespace vellumark {

QString ToolError::debugText() const
{
    return domain + QStringLiteral(" error ") + QString::number(code) + QStringLiteral(": ") + description;
}

} // namespace vellumark
