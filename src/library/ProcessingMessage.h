#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

namespace vellumark {

// One line of the processing log.
struct ProcessingMessage
{
    QUuid id;
    QString text;
    QDateTime timestamp;
};

} // namespace vellumark
