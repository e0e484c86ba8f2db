#pragma once

#include "panel/TranscriptBlock.h"
#include "screenshots/CapturedScreenshot.h"

namespace vellumark {

// One entry of the transcript timeline: a passage or a screenshot.
struct TimelineItem
{
    enum class Kind { text, screenshot };

    Kind kind = Kind::text;
    TranscriptBlock block;     // when kind is text
    CapturedScreenshot shot;   // when kind is screenshot

    static TimelineItem text(const TranscriptBlock& block) { return {Kind::text, block, {}}; }
    static TimelineItem screenshot(const CapturedScreenshot& shot) { return {Kind::screenshot, {}, shot}; }

    QUuid id() const { return kind == Kind::text ? block.id : shot.id; }
    // The passage's start or the screenshot's timestamp, in seconds.
    double time() const { return kind == Kind::text ? block.startTime : shot.timestamp; }
};

} // namespace vellumark
