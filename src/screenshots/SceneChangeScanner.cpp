#include "SceneChangeScanner.h"

#include "screenshots/ScreenshotCaptureService.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vellumark {

SceneChangeScanner::SceneChangeScanner(double durationSeconds, uint8_t pixelThreshold, double maxIntervalSeconds, double sensitivity)
    : m_durationSeconds(durationSeconds)
    , m_pixelThreshold(pixelThreshold)
    , m_maxIntervalSeconds(maxIntervalSeconds)
    , m_sensitivity(sensitivity)
    , m_referenceTime(-maxIntervalSeconds)
{
}

QList<double> SceneChangeScanner::pickedTimes() const
{
    QList<double> times;
    for (const ScenePick& pick : m_picks)
        times.append(pick.timeSeconds);
    return times;
}

const QList<RecognizedTextLine>& SceneChangeScanner::SampleText::textLines()
{
    if (!lines)
        lines = read ? read() : QList<RecognizedTextLine>();
    return *lines;
}

const QSet<QString>& SceneChangeScanner::SampleText::wordSet()
{
    if (!words)
        words = ScreenshotCaptureService::recognizedWords(textLines(), wordConfidence);
    return *words;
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
    const bool stable = m_previousRendering
        && ScreenshotCaptureService::pixelDifferenceRatio(*m_previousRendering, rendering, m_pixelThreshold) < stableDifference;
    const double referenceDifference = m_referenceRendering
        ? ScreenshotCaptureService::pixelDifferenceRatio(*m_referenceRendering, rendering, m_pixelThreshold)
        : 1.0;
    const double elapsed = sample.timeSeconds - m_referenceTime;

    SampleText text{sample.textLines, std::nullopt, std::nullopt};
    if (sample.isTextSlide) {
        ++m_textSlideCount;
        textSlideRoute(sample, text, stable, referenceDifference, elapsed);
        m_previousText = std::move(text);
    } else {
        visualRoute(sample, text, stable, referenceDifference, elapsed);
        m_previousText.reset();
    }
    m_previousRendering = rendering;
}

void SceneChangeScanner::textSlideRoute(const SceneSample& sample, SampleText& text, bool stable, double referenceDifference, double elapsed)
{
    // Nothing is read while the picture moves, right after the reference,
    // or while it still shows the reference.
    if (!stable || elapsed < settleSeconds || referenceDifference <= unchangedShare)
        return;

    const QSet<QString> words = text.wordSet();
    if (!words.isEmpty() && words != m_referenceWords) {
        // New words count once the sample before read the same (a frame
        // misread once, a pointer over a word, picks nothing), and only
        // where the picture changed.
        if (!m_previousText || m_previousText->wordSet() != words)
            return;
        if (wordsChangedWherePictureChanged(sample, text)) {
            const uint64_t hash = sample.differenceHash();
            if (repeatsTextSlide(words, hash, sample.rendering)) {
                // A slide shown before only becomes the reference.
                makeTextReference(sample, text);
                return;
            }
            pickTextSlide(sample, text, hash);
            return;
        }
    }
    // The same words are the same slide, however the picture around them
    // changed (a presenter walking past, a pointer).
    if (words.size() >= fewWords)
        return;

    // With fewer words the picture decides.
    const double changeThreshold = elapsed >= textLateSeconds ? m_sensitivity * 0.1 : textVisualChange;
    if (referenceDifference <= changeThreshold)
        return;
    const uint64_t hash = sample.differenceHash();
    if (isDuplicate(words, hash)) {
        makeTextReference(sample, text);
        return;
    }
    pickTextSlide(sample, text, hash);
}

void SceneChangeScanner::visualRoute(const SceneSample& sample, SampleText& text, bool stable, double referenceDifference, double elapsed)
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
    const QSet<QString>& words = text.wordSet();
    if (!isDuplicate(words, hash)) {
        m_pickContents.push_back(Pick{hash, words, std::nullopt});
        m_picks.append(ScenePick{std::min(sample.timeSeconds + pickOffsetSeconds, m_durationSeconds), SceneChangeRoute::visual});
    }
    // The visual route never changes the reference words; their lines no
    // longer belong to the reference rendering.
    m_referenceRendering = sample.rendering;
    m_referenceTime = sample.timeSeconds;
    m_referenceLines.reset();
}

bool SceneChangeScanner::lineChanged(const RecognizedTextLine& line, const std::vector<uint8_t>& first, const std::vector<uint8_t>& second,
                                     QSize size) const
{
    const int width = size.width();
    const int height = size.height();
    if (width <= 0 || height <= 0 || first.size() != size_t(width) * size_t(height) || second.size() != first.size())
        return true;
    // The box is normalised with its origin at the bottom left; the
    // rendering's rows run from the top.
    const QRectF& box = line.boundingBox;
    const int left = std::clamp(int(std::floor(box.left() * width)), 0, width);
    const int right = std::clamp(int(std::ceil(box.right() * width)), 0, width);
    const int top = std::clamp(int(std::floor((1.0 - box.y() - box.height()) * height)), 0, height);
    const int bottom = std::clamp(int(std::ceil((1.0 - box.y()) * height)), 0, height);
    const int area = (right - left) * (bottom - top);
    if (area <= 0)
        return false;
    int changed = 0;
    for (int y = top; y < bottom; ++y) {
        const size_t row = size_t(y) * size_t(width);
        for (int x = left; x < right; ++x) {
            if (std::abs(int(first[row + x]) - int(second[row + x])) > m_pixelThreshold)
                ++changed;
        }
    }
    return double(changed) / double(area) > unchangedShare;
}

bool SceneChangeScanner::wordsChangedWherePictureChanged(const SceneSample& sample, SampleText& text) const
{
    if (!m_referenceLines || !m_referenceRendering)
        return true;
    QList<RecognizedTextLine> changedNow;
    for (const RecognizedTextLine& line : text.textLines()) {
        if (lineChanged(line, *m_referenceRendering, sample.rendering, sample.renderingSize))
            changedNow.append(line);
    }
    if (!(ScreenshotCaptureService::recognizedWords(changedNow, wordConfidence) - m_referenceWords).isEmpty())
        return true;
    QList<RecognizedTextLine> changedBefore;
    for (const RecognizedTextLine& line : *m_referenceLines) {
        if (lineChanged(line, *m_referenceRendering, sample.rendering, sample.renderingSize))
            changedBefore.append(line);
    }
    return !(ScreenshotCaptureService::recognizedWords(changedBefore, wordConfidence) - text.wordSet()).isEmpty();
}

bool SceneChangeScanner::isSameSlide(const QSet<QString>& words, uint64_t hash, const std::vector<uint8_t>& rendering, const Pick& earlier) const
{
    if (earlier.rendering && ScreenshotCaptureService::pixelDifferenceRatio(*earlier.rendering, rendering, m_pixelThreshold) <= unchangedShare)
        return true;
    if (words.isEmpty() || words != earlier.words)
        return false;
    return words.size() >= fewWords || ScreenshotCaptureService::hammingDistance(hash, earlier.hash) <= duplicateHashDistance;
}

bool SceneChangeScanner::repeatsTextSlide(const QSet<QString>& words, uint64_t hash, const std::vector<uint8_t>& rendering) const
{
    return std::any_of(m_pickContents.begin(), m_pickContents.end(),
                       [&](const Pick& earlier) { return isSameSlide(words, hash, rendering, earlier); });
}

bool SceneChangeScanner::isDuplicate(const QSet<QString>& words, uint64_t hash) const
{
    for (const Pick& earlier : m_pickContents) {
        if (words.size() >= fewWords) {
            if (ScreenshotCaptureService::wordOverlap(words, earlier.words) >= duplicateWordOverlap)
                return true;
        } else if (ScreenshotCaptureService::hammingDistance(hash, earlier.hash) <= duplicateHashDistance) {
            return true;
        }
    }
    return false;
}

void SceneChangeScanner::pickTextSlide(const SceneSample& sample, SampleText& text, uint64_t hash)
{
    m_pickContents.push_back(Pick{hash, text.wordSet(), sample.rendering});
    m_picks.append(ScenePick{sample.timeSeconds, SceneChangeRoute::textSlide});
    makeTextReference(sample, text);
}

void SceneChangeScanner::makeTextReference(const SceneSample& sample, SampleText& text)
{
    m_referenceRendering = sample.rendering;
    m_referenceTime = sample.timeSeconds;
    m_referenceWords = text.wordSet();
    m_referenceLines = text.textLines();
}

QStringList SceneChangeScanner::closingLines() const
{
    QStringList lines;
    lines.append(QStringLiteral("[screenshots] Phase 1 complete: %1 frames sampled, %2 nil (undecodable), %3 timestamps selected, %4 text-slide frames detected")
                     .arg(m_processedCount)
                     .arg(m_undecodableCount)
                     .arg(m_picks.size())
                     .arg(m_textSlideCount));
    if (m_undecodableCount >= 1 && m_undecodableCount == m_processedCount) {
        lines.append(QString::fromUtf8("[screenshots] \u26a0\ufe0f  ALL %1 frames were nil \u2014 codec is likely unreadable by AVAssetImageGenerator "
                                       "(VP9/AV1 in MP4 container). Check that ffmpeg is installed and the transcode path ran.")
                         .arg(m_undecodableCount));
    } else if (m_picks.isEmpty()) {
        lines.append(QString::fromUtf8("[screenshots] Phase 1 found no scene changes \u2014 video content may be static"));
    }
    return lines;
}

} // namespace vellumark
