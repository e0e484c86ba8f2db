#pragma once

#include <QString>
#include <QUuid>

namespace vellumark {

// One grouped passage of the transcript. The id is new at every grouping, so
// nothing stored may refer to it; annotations refer to the start time.
struct TranscriptBlock
{
    QUuid id;
    double startTime = 0; // seconds
    QString text;
};

} // namespace vellumark
