#include "SceneChangeScanner.h"

#include "screenshots/MovingRegionTracker.h"
#include "screenshots/RenderingComparison.h"
#include "screenshots/ScreenshotCaptureService.h"
#include "screenshots/WordMatch.h"

#include <algorithm>
#include <cmath>

namespace vellumark {

namespace {

bool isMovingBlock(const std::vector<uint8_t>& movingBlocks, int block)
{
    return block >= 0 && size_t(block) < movingBlocks.size() && movingBlocks[size_t(block)] != 0;
}

// The boxes overlap in height by at least half of the lower one: the same
// line, or lines at the same place.
bool sameRow(const QRect& first, const QRect& second)
{
    const int overlap = std::min(first.bottom(), second.bottom()) - std::max(first.top(), second.top()) + 1;
    return overlap * 2 >= std::min(first.height(), second.height());
}

} // namespace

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

const QList<RecognizedTextLine>& SceneChangeScanner::SampleText::recognizedLines()
{
    if (!recognized)
        recognized = read ? read() : QList<RecognizedTextLine>();
    return *recognized;
}

const QList<SceneChangeScanner::TextLine>& SceneChangeScanner::SampleText::textLines()
{
    if (lines)
        return *lines;
    lines.emplace();
    const int width = size.width();
    const int height = size.height();
    for (const RecognizedTextLine& line : recognizedLines()) {
        if (line.confidence < lineConfidence || line.boundingBox.height() > tallestLineShare)
            continue;
        // The box is normalised with its origin at the bottom left; the
        // rendering's rows run from the top.
        const QRectF& box = line.boundingBox;
        const int left = int(std::floor(box.left() * width)) - lineMarginPixels;
        const int right = int(std::ceil(box.right() * width)) + lineMarginPixels;
        const int top = int(std::floor((1.0 - box.y() - box.height()) * height)) - lineMarginPixels;
        const int bottom = int(std::ceil((1.0 - box.y()) * height)) + lineMarginPixels;
        const QRect pixels = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).intersected(QRect(QPoint(0, 0), size));
        // Pieces with fewer than two letters or digits are no words (the
        // edges of a picture read as "|||", a bullet).
        QStringList words;
        for (const QString& word : ScreenshotCaptureService::recognizedWords({line}, lineConfidence)) {
            const QString core = WordMatch::core(word);
            if (std::count_if(core.cbegin(), core.cend(), [](QChar character) { return character.isLetterOrNumber(); }) >= 2)
                words.append(word);
        }
        // In one order whatever the order of the set.
        words.sort();
        if (!pixels.isEmpty())
            lines->append(TextLine{pixels, words, WordMatch::letters(line.text)});
    }
    return *lines;
}

const QSet<QString>& SceneChangeScanner::SampleText::wordSet()
{
    if (!words)
        words = ScreenshotCaptureService::recognizedWords(recognizedLines(), wordConfidence);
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
    const auto movingCount = std::count(sample.movingBlocks.begin(), sample.movingBlocks.end(), 1);
    const bool stable = sample.changeFromPrevious < stableDifference
        && double(movingCount) <= mostlyMovingShare * double(std::max(1, RenderingComparison::blockCount(sample.renderingSize)));
    const double elapsed = sample.timeSeconds - m_referenceTime;
    SampleText text{sample.textLines, sample.renderingSize, std::nullopt, std::nullopt, std::nullopt};
    follow(sample, text);
    if (sample.isTextSlide) {
        ++m_textSlideCount;
        textSlideRoute(sample, text, stable, elapsed);
    } else {
        visualRoute(sample, text, stable, elapsed);
    }
}

void SceneChangeScanner::follow(const SceneSample& sample, SampleText& text)
{
    if (m_picture && std::find(sample.movingBlocks.begin(), sample.movingBlocks.end(), 1) != sample.movingBlocks.end()) {
        MovingRegionTracker::takeOverMovingBlocks(*m_picture, sample.rendering, sample.renderingSize, sample.movingBlocks);
        m_pictureTookOver = true;
    }
    if (!sample.isTextSlide) {
        m_reading.reset();
        m_readingBefore.reset();
        return;
    }
    if (!m_reading || sample.readingIndex < 0 || sample.readingIndex != m_reading->index) {
        m_readingBefore = std::move(m_reading);
        m_reading = Reading{sample.readingIndex, text.textLines()};
    }
}

RenderingComparison SceneChangeScanner::compareWithPicture(const SceneSample& sample) const
{
    return RenderingComparison(*m_picture, sample.rendering, sample.renderingSize, m_pixelThreshold);
}

void SceneChangeScanner::setReferencePicture(const SceneSample& sample)
{
    m_referenceRendering = sample.rendering;
    m_picture = sample.rendering;
    m_pictureTookOver = false;
    m_referenceTime = sample.timeSeconds;
}

void SceneChangeScanner::textSlideRoute(const SceneSample& sample, SampleText& text, bool stable, double elapsed)
{
    // Nothing is decided while the picture or its text moves, or right
    // after the reference.
    if (!stable || elapsed < settleSeconds || textMoves(text.textLines(), sample))
        return;
    if (!m_picture) {
        takeTextCandidate(sample, text);
        return;
    }
    const RenderingComparison comparison = compareWithPicture(sample);
    const std::optional<RenderingComparison> sinceReference =
        m_pictureTookOver ? std::optional(RenderingComparison(*m_referenceRendering, sample.rendering, sample.renderingSize, m_pixelThreshold))
                          : std::nullopt;
    if (wordsChanged(sample, text.textLines(), m_referenceLines, sinceReference ? *sinceReference : comparison, comparison)) {
        takeTextCandidate(sample, text);
        return;
    }
    // The same words: a new picture under them (a chart, a diagram) makes a
    // new slide; a slide with few words that changed late needs less.
    const bool fewAndLate = text.wordSet().size() < fewWords && elapsed >= textLateSeconds;
    const double threshold = fewAndLate ? m_sensitivity * 0.1 : pictureChange;
    if (changeOutsideLines(comparison, m_referenceLines, text.textLines(), sample.movingBlocks) > threshold)
        takeTextCandidate(sample, text);
}

void SceneChangeScanner::takeTextCandidate(const SceneSample& sample, SampleText& text)
{
    if (repeatsEarlierPick(sample, text)) {
        // A slide shown before only becomes the reference.
        makeTextReference(sample, text);
        return;
    }
    pickTextSlide(sample, text);
}

void SceneChangeScanner::visualRoute(const SceneSample& sample, SampleText& text, bool stable, double elapsed)
{
    std::optional<RenderingComparison> comparison;
    double referenceDifference = 1.0;
    double wholeDifference = 1.0;
    if (m_picture) {
        comparison = compareWithPicture(sample);
        referenceDifference = comparison->changedShareOutside(sample.movingBlocks);
        wholeDifference = comparison->changedShare();
    }
    const bool settled = stable && elapsed >= settleSeconds;
    if (comparison && settled && referenceDifference > pictureChange && referenceDifference <= visualChange
        && (sample.readingIndex < 0 || sample.readingIndex != m_examinedReadingIndex)) {
        // A picture with words that the text-slide test passed over (a chart
        // whose title reads weakly): a new picture under its words is a new
        // slide, as on the text-slide route. Its words are read once per
        // reading: the samples that share it show the same.
        m_examinedReadingIndex = sample.readingIndex;
        if (!text.textLines().isEmpty()
            && changeOutsideLines(*comparison, m_referenceLines, text.textLines(), sample.movingBlocks) > pictureChange) {
            takeTextCandidate(sample, text);
            return;
        }
    }
    const bool triggered = (settled && referenceDifference > visualChange) || elapsed >= m_maxIntervalSeconds;
    if (!triggered)
        return;
    if (referenceDifference < sameAsReference && wholeDifference < sameAsReference) {
        // Still the reference picture: the interval counts again from here.
        m_referenceTime = sample.timeSeconds;
        return;
    }
    const uint64_t hash = sample.differenceHash ? sample.differenceHash() : 0;
    const QSet<QString>& words = text.wordSet();
    if (!isDuplicate(words, hash)) {
        m_pickContents.push_back(Snapshot{sample.rendering, text.textLines(), words, hash});
        m_picks.append(ScenePick{std::min(sample.timeSeconds + pickOffsetSeconds, m_durationSeconds), SceneChangeRoute::visual});
    }
    // The visual route never changes the reference words.
    setReferencePicture(sample);
}

bool SceneChangeScanner::lineChanged(const TextLine& line, const RenderingComparison& comparison, const std::vector<uint8_t>& movingBlocks,
                                     QPoint toFirst)
{
    // A stretch of the line one block wide with a noticeable change, away
    // from what keeps moving.
    const QRect box = line.box.translated(toFirst).intersected(QRect(QPoint(0, 0), comparison.size()));
    for (int left = box.left(); left <= box.right(); left += RenderingComparison::blockSize) {
        const QRect stretch(left, box.top(), std::min(RenderingComparison::blockSize, box.right() - left + 1), box.height());
        if (isMovingBlock(movingBlocks, RenderingComparison::blockAt(comparison.size(), stretch.center())))
            continue;
        if (comparison.changedCount(stretch) >= RenderingComparison::noticeablePixels)
            return true;
    }
    return false;
}

bool SceneChangeScanner::textMoves(const QList<TextLine>& lines, const SceneSample& sample)
{
    if (std::find(sample.movingBlocks.begin(), sample.movingBlocks.end(), 1) == sample.movingBlocks.end())
        return false;
    int64_t moving = 0;
    int64_t all = 0;
    for (const TextLine& line : lines) {
        all += int64_t(line.box.width()) * line.box.height();
        for (int block = 0; block < RenderingComparison::blockCount(sample.renderingSize); ++block) {
            if (isMovingBlock(sample.movingBlocks, block)) {
                const QRect overlap = line.box.intersected(RenderingComparison::blockRect(sample.renderingSize, block));
                moving += int64_t(overlap.width()) * overlap.height();
            }
        }
    }
    return all > 0 && double(moving) > mostlyMovingShare * double(all);
}

bool SceneChangeScanner::hasWordAt(const QString& word, const QRect& box, const QList<TextLine>& lines)
{
    for (const TextLine& line : lines) {
        if (!sameRow(line.box, box))
            continue;
        for (const QString& other : line.words) {
            if (WordMatch::sameWord(word, other))
                return true;
        }
        if (WordMatch::appearsIn(word, line.letters))
            return true;
    }
    return false;
}

bool SceneChangeScanner::wordsChanged(const SceneSample& sample, const QList<TextLine>& lines, const QList<TextLine>& earlierLines,
                                      const RenderingComparison& sinceEarlier, const RenderingComparison& sinceEarlierPicture) const
{
    if (!m_readingBefore)
        return false;
    const QList<TextLine>& before = m_readingBefore->lines;
    // The sample's boxes lie shifted against the earlier picture's.
    const QPoint toFirst = -sinceEarlier.shift();
    for (const TextLine& line : lines) {
        if (!lineChanged(line, sinceEarlier, sample.movingBlocks, toFirst))
            continue;
        for (const QString& word : line.words) {
            if (!hasWordAt(word, line.box.translated(toFirst), earlierLines) && hasWordAt(word, line.box, before))
                return true;
        }
    }
    const RenderingComparison& comparison = sinceEarlierPicture;
    for (const TextLine& line : earlierLines) {
        const QRect box = line.box.intersected(QRect(QPoint(0, 0), comparison.size()));
        if (box.isEmpty() || comparison.changedCount(box) < wentLineShare * box.width() * box.height()
            || !lineChanged(line, comparison, sample.movingBlocks, QPoint()))
            continue;
        const QRect here = line.box.translated(comparison.shift());
        for (const QString& word : line.words) {
            if (!hasWordAt(word, here, lines) && !hasWordAt(word, here, before))
                return true;
        }
    }
    return false;
}

double SceneChangeScanner::changeOutsideLines(const RenderingComparison& comparison, const QList<TextLine>& firstLines,
                                              const QList<TextLine>& secondLines, const std::vector<uint8_t>& movingBlocks) const
{
    if (comparison.changedShareOutside(movingBlocks) == 0.0)
        return 0.0;
    const QSize size = comparison.size();
    const int width = size.width();
    std::vector<uint8_t> excluded(size_t(width) * size_t(std::max(0, size.height())), 0);
    auto exclude = [&](const QRect& area) {
        const QRect clipped = area.intersected(QRect(QPoint(0, 0), size));
        for (int y = clipped.top(); y <= clipped.bottom(); ++y)
            std::fill_n(excluded.begin() + ptrdiff_t(size_t(y) * size_t(width) + size_t(clipped.left())), clipped.width(), uint8_t(1));
    };
    for (const TextLine& line : firstLines)
        exclude(line.box);
    for (const TextLine& line : secondLines)
        exclude(line.box.translated(-comparison.shift()));
    for (int block = 0; block < comparison.blockCount(); ++block) {
        if (isMovingBlock(movingBlocks, block))
            exclude(comparison.blockRect(block));
    }
    int changed = 0;
    int counted = 0;
    for (int y = 0; y < size.height(); ++y) {
        const uint8_t* row = excluded.data() + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x) {
            if (row[x])
                continue;
            ++counted;
            changed += comparison.isChanged(x, y) ? 1 : 0;
        }
    }
    return counted > 0 ? double(changed) / double(counted) : 0.0;
}

double SceneChangeScanner::matchedShare(const QSet<QString>& words, const QSet<QString>& others)
{
    if (words.isEmpty())
        return 1.0;
    int matched = 0;
    for (const QString& word : words) {
        if (others.contains(word) || std::any_of(others.begin(), others.end(), [&](const QString& other) { return WordMatch::sameWord(word, other); }))
            ++matched;
    }
    return double(matched) / double(words.size());
}

bool SceneChangeScanner::isSameSlide(const SceneSample& sample, SampleText& text, const Snapshot& earlier) const
{
    const QSet<QString>& words = text.wordSet();
    if (std::min(matchedShare(words, earlier.words), matchedShare(earlier.words, words)) < differentWordsShare)
        return false;
    const RenderingComparison comparison(earlier.rendering, sample.rendering, sample.renderingSize, m_pixelThreshold);
    if (wordsChanged(sample, text.textLines(), earlier.lines, comparison, comparison))
        return false;
    return changeOutsideLines(comparison, earlier.lines, text.textLines(), sample.movingBlocks) <= samePictureChange;
}

bool SceneChangeScanner::repeatsEarlierPick(const SceneSample& sample, SampleText& text) const
{
    return std::any_of(m_pickContents.begin(), m_pickContents.end(), [&](const Snapshot& earlier) { return isSameSlide(sample, text, earlier); });
}

bool SceneChangeScanner::isDuplicate(const QSet<QString>& words, uint64_t hash) const
{
    for (const Snapshot& earlier : m_pickContents) {
        if (words.size() >= fewWords) {
            if (ScreenshotCaptureService::wordOverlap(words, earlier.words) >= duplicateWordOverlap)
                return true;
        } else if (ScreenshotCaptureService::hammingDistance(hash, earlier.hash) <= duplicateHashDistance) {
            return true;
        }
    }
    return false;
}

void SceneChangeScanner::pickTextSlide(const SceneSample& sample, SampleText& text)
{
    const uint64_t hash = sample.differenceHash ? sample.differenceHash() : 0;
    m_pickContents.push_back(Snapshot{sample.rendering, text.textLines(), text.wordSet(), hash});
    m_picks.append(ScenePick{sample.timeSeconds, SceneChangeRoute::textSlide});
    makeTextReference(sample, text);
}

void SceneChangeScanner::makeTextReference(const SceneSample& sample, SampleText& text)
{
    setReferencePicture(sample);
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
