#pragma once

#include "library/UserNote.h"

#include <QString>

namespace vellumark {

// One row of a timeline list: an insertion strip, an inline note, or an item
// of the timeline (by its position in the list of items).
struct DisplayRow
{
    enum class Kind { insertZone, note, content };

    Kind kind = Kind::insertZone;
    double prevTimestamp = 0; // insertZone: the time a note added here is placed after
    int index = 0;            // insertZone: its position among the strips
    UserNote note;            // note
    int itemIndex = -1;       // content: position in the timeline items

    // "zone-<time>-<index>", "note-<UUID>" or "content-<UUID>" (the last needs
    // the item's id, so TranscriptTimeline::rowIdentity() gives it).
};

} // namespace vellumark
