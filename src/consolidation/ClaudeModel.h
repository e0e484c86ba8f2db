#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

namespace vellumark {

// One hosted model the user's key may use; identified by id in lists.
struct ClaudeModel
{
    QString id;
    QString displayName;

    friend bool operator==(const ClaudeModel&, const ClaudeModel&) = default;
};

} // namespace vellumark

Q_DECLARE_METATYPE(vellumark::ClaudeModel)
