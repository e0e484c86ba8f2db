#pragma once

#include "RecognizedSegment.h"

#include <QList>
#include <QString>

namespace vellumark {

struct RecognitionResult
{
    QString language;  // given or detected, e.g. "en"
    QList<RecognizedSegment> segments;
};

} // namespace vellumark
