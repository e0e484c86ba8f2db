#pragma once

#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace vellumark {

// One sample of the scene-change scan as the scanner's rules see it: what
// is known of every decoded sample (its 640 × 360 grey rendering and whether
// it is a text slide), and the costlier facts that only candidates need,
// computed when asked (its recognised words, its difference hash).
struct SceneSample
{
    // Requested time of the sample in seconds (0 for an undecodable one).
    double timeSeconds = 0;
    bool decoded = false;
    std::vector<uint8_t> rendering;
    bool isTextSlide = false;
    std::function<QSet<QString>()> words;
    std::function<uint64_t()> differenceHash;
};

} // namespace vellumark
