#pragma once

#include <QUuid>

namespace vellumark {

// The lecture and the session of the live state under which an editor, a
// popover or an encoding began; its result is dropped when either changed.
struct SessionStamp
{
    QUuid lectureID;
    int sessionID = -1;

    bool operator==(const SessionStamp& other) const = default;
};

} // namespace vellumark
