#pragma once

#include "platform/ocr/RecognizedTextLine.h"

#include <QList>
#include <QSize>

#include <cstdint>
#include <functional>
#include <vector>

namespace vellumark {

// One sample of the scene-change scan as the scanner's rules see it: what
// is known of every decoded sample (its grey rendering, 640 × 360 in the
// scan, smoothed as comparisons take it; what keeps moving in it; whether
// it is a text slide), and the costlier facts that only candidates need,
// computed when asked (its recognised text lines, its difference hash).
struct SceneSample
{
    // Requested time of the sample in seconds (0 for an undecodable one).
    double timeSeconds = 0;
    bool decoded = false;
    // RenderingComparison::smoothed of the grey rendering.
    std::vector<uint8_t> rendering;
    // Width and height of the rendering, rows from the top.
    QSize renderingSize;
    bool isTextSlide = false;
    std::function<QList<RecognizedTextLine>()> textLines;
    std::function<uint64_t()> differenceHash;
    // From MovingRegionTracker: the blocks where the picture keeps moving or
    // shows what a moving thing brought, the share of the rest that changed
    // since the previous decoded sample (1 for the first), and whether the
    // picture changed since then other than by what moves.
    std::vector<uint8_t> movingBlocks;
    double changeFromPrevious = 1.0;
    bool changedOutsideMotion = true;
    // The blocks a moving thing left since the previous sample: they show
    // what it hid; and those that changed at all since then.
    std::vector<uint8_t> vacatedBlocks;
    std::vector<uint8_t> changedBlocks;
    // Whether a text caret moved since the previous sample (typing).
    bool typing = false;
};

} // namespace vellumark
