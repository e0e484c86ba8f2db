#include "SceneChangeScanner.h"

#include "screenshots/ScreenshotCaptureService.h"

#include <algorithm>

namespace vellumark {

SceneChangeScanner::SceneChangeScanner(double durationSeconds, uint8_t pixelThreshold, double maxIntervalSeconds, double sensitivity)
    : m_durationSeconds(durationSeconds)
    , m_pixelThreshold(pixelThreshold)
    , m_maxIntervalSeconds(maxIntervalSeconds)
    , m_sensitivity(sensitivity)
    , m_referenceTime(-maxIntervalSeconds)
{
}

void SceneChangeScanner::add(const SceneSample& sample)
{
    ++m_processedCount;
    if (!sample.decoded) {
        // Changes neither the previous rendering nor any reference.
        ++m_undecodableCount;
        return;
    }
    const std::vector<uint8_t>& rendering = sample.rendering;
    const std::optional<double> previousDifference = m_previousRendering
        ? std::optional<double>(ScreenshotCaptureService::pixelDifferenceRatio(*m_previousRendering, rendering, m_pixelThreshold))
        : std::nullopt;
    const bool stable = previousDifference && *previousDifference < stableDifference;
    const double referenceDifference = m_referenceRendering
        ? ScreenshotCaptureService::pixelDifferenceRatio(*m_referenceRendering, rendering, m_pixelThreshold)
        : 1.0;
    const double elapsed = sample.timeSeconds - m_referenceTime;

    if (sample.isTextSlide) {
        ++m_textSlideCount;
        textSlideRoute(sample, previousDifference.value_or(1.0), referenceDifference, elapsed);
    } else {
        visualRoute(sample, stable, referenceDifference, elapsed);
    }
    m_previousRendering = rendering;
}

void SceneChangeScanner::textSlideRoute(const SceneSample& sample, double previousDifference, double referenceDifference, double elapsed)
{
    const bool stable = m_previousRendering && previousDifference < stableDifference;
    if (!stable)
        return;
    bool visualCandidate = false;
    if (elapsed >= textLateSeconds) {
        if (referenceDifference > m_sensitivity * 0.1)
            visualCandidate = true;
        else
            return;
    } else if (referenceDifference > textVisualChange && elapsed >= settleSeconds) {
        visualCandidate = true;
    } else if (elapsed < settleSeconds || referenceDifference <= textMinimumChange || m_referenceWords.isEmpty()) {
        return;
    }

    if (visualCandidate) {
        const QSet<QString> words = sample.words();
        const uint64_t hash = sample.differenceHash();
        if (!isDuplicate(words, hash))
            pick(sample.timeSeconds, words, hash);
        // A repeat of an earlier pick only becomes the reference.
        m_referenceRendering = sample.rendering;
        m_referenceTime = sample.timeSeconds;
        m_referenceWords = words;
        return;
    }

    // New text on the same slide.
    const QSet<QString> words = sample.words();
    if (words.isEmpty())
        return;
    if (ScreenshotCaptureService::wordOverlap(m_referenceWords, words) >= newTextOverlap)
        return;
    const uint64_t hash = sample.differenceHash();
    if (isDuplicate(words, hash))
        return;
    pick(sample.timeSeconds, words, hash);
    m_referenceRendering = sample.rendering;
    m_referenceTime = sample.timeSeconds;
    m_referenceWords = words;
}

void SceneChangeScanner::visualRoute(const SceneSample& sample, bool stable, double referenceDifference, double elapsed)
{
    const bool triggered = (stable && referenceDifference > visualChange && elapsed >= settleSeconds) || elapsed >= m_maxIntervalSeconds;
    if (!triggered)
        return;
    if (referenceDifference < sameAsReference) {
        // Still the reference picture: the interval counts again from here.
        m_referenceTime = sample.timeSeconds;
        return;
    }
    const uint64_t hash = sample.differenceHash();
    const QSet<QString> words = sample.words();
    if (!isDuplicate(words, hash)) {
        m_pickHashes.push_back(hash);
        m_pickWordSets.push_back(words);
        m_pickedTimes.append(std::min(sample.timeSeconds + pickOffsetSeconds, m_durationSeconds));
    }
    // The visual route never changes the reference words.
    m_referenceRendering = sample.rendering;
    m_referenceTime = sample.timeSeconds;
}

bool SceneChangeScanner::isDuplicate(const QSet<QString>& words, uint64_t hash) const
{
    for (size_t index = 0; index < m_pickHashes.size(); ++index) {
        if (words.size() >= fewWords) {
            if (ScreenshotCaptureService::wordOverlap(words, m_pickWordSets[index]) >= duplicateWordOverlap)
                return true;
        } else if (ScreenshotCaptureService::hammingDistance(hash, m_pickHashes[index]) <= duplicateHashDistance) {
            return true;
        }
    }
    return false;
}

void SceneChangeScanner::pick(double time, const QSet<QString>& words, uint64_t hash)
{
    m_pickHashes.push_back(hash);
    m_pickWordSets.push_back(words);
    m_pickedTimes.append(time);
}

QStringList SceneChangeScanner::closingLines() const
{
    QStringList lines;
    lines.append(QStringLiteral("[screenshots] Phase 1 complete: %1 frames sampled, %2 nil (undecodable), %3 timestamps selected, %4 text-slide frames detected")
                     .arg(m_processedCount)
                     .arg(m_undecodableCount)
                     .arg(m_pickedTimes.size())
                     .arg(m_textSlideCount));
    if (m_undecodableCount >= 1 && m_undecodableCount == m_processedCount) {
        lines.append(QString::fromUtf8("[screenshots] \u26a0\ufe0f  ALL %1 frames were nil \u2014 codec is likely unreadable by AVAssetImageGenerator "
                                       "(VP9/AV1 in MP4 container). Check that ffmpeg is installed and the transcode path ran.")
                         .arg(m_undecodableCount));
    } else if (m_pickedTimes.isEmpty()) {
        lines.append(QString::fromUtf8("[screenshots] Phase 1 found no scene changes \u2014 video content may be static"));
    }
    return lines;
}

} // namespace vellumark
