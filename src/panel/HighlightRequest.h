#pragma once

#include <QString>
#include <QUuid>

namespace vellumark {

// A one-shot request to a passage view to select a phrase and scroll to it;
// the view carries out each id once.
struct HighlightRequest
{
    QString text;
    QUuid id = QUuid::createUuid();
};

} // namespace vellumark
