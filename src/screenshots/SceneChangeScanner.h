#pragma once

#include "platform/ocr/RecognizedTextLine.h"
#include "screenshots/ScenePick.h"
#include "screenshots/SceneSample.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vellumark {

// The decisions of the scene-change scan: fed the samples of a video in
// order, it follows what the picture shows and picks the times at which a
// new screenshot is due (a text slide with new words, a new stable scene, or
// the longest interval passed), leaving out anything that repeats an earlier
// pick.
//
// Text slides are told apart by their words: slides of one template differ
// in only 1 to 3 % of their pixels (one line or the title changed), too few
// for a pixel threshold to tell a new slide from a pointer or a presenter,
// but their words differ. The pixels decide whether there is anything to
// read again (the noise floor), where a change of the words counts (only in
// lines whose pixels changed: a presenter walking past can change how the
// rest of the slide is read), and for slides with too few readable words.
class SceneChangeScanner
{
public:
    static constexpr double stableDifference = 0.02;
    // At or below this share of changed pixels a picture still shows what
    // it showed (compression noise, a moving pointer: 0.07 to 0.1 %; one
    // changed line of a slide: 1.2 % and more). The same share of a text
    // line's box tells whether that line changed.
    static constexpr double unchangedShare = 0.005;
    static constexpr double textLateSeconds = 8.0;
    static constexpr double settleSeconds = 1.5;
    // Text slides with fewer than fewWords readable words that keep their
    // words: a stable change of the picture above this share (or above
    // sensitivity × 0.1 once textLateSeconds have passed) is a candidate.
    static constexpr double textVisualChange = 0.2;
    static constexpr double visualChange = 0.3;
    static constexpr double sameAsReference = 0.05;
    static constexpr double pickOffsetSeconds = 0.25;
    static constexpr double duplicateWordOverlap = 0.6;
    static constexpr int duplicateHashDistance = 17;
    static constexpr int fewWords = 3;
    static constexpr float wordConfidence = 0.6f;

    SceneChangeScanner(double durationSeconds, uint8_t pixelThreshold, double maxIntervalSeconds, double sensitivity);

    void add(const SceneSample& sample);

    const QList<ScenePick>& picks() const { return m_picks; }
    QList<double> pickedTimes() const;
    int processedCount() const { return m_processedCount; }
    int undecodableCount() const { return m_undecodableCount; }
    int textSlideCount() const { return m_textSlideCount; }

    // The console lines that close a finished scan.
    QStringList closingLines() const;

private:
    struct Pick
    {
        uint64_t hash = 0;
        QSet<QString> words;
        // The rendering of a text-slide pick.
        std::optional<std::vector<uint8_t>> rendering;
    };

    // The text lines and words of the sample being added, read once when
    // first asked.
    struct SampleText
    {
        std::function<QList<RecognizedTextLine>()> read;
        std::optional<QList<RecognizedTextLine>> lines;
        std::optional<QSet<QString>> words;

        const QList<RecognizedTextLine>& textLines();
        const QSet<QString>& wordSet();
    };

    void textSlideRoute(const SceneSample& sample, SampleText& text, bool stable, double referenceDifference, double elapsed);
    void visualRoute(const SceneSample& sample, SampleText& text, bool stable, double referenceDifference, double elapsed);
    // Whether words appeared or went where the picture changed since the
    // reference: words of lines whose box changed that the other side does
    // not have. Words that differ only in lines whose pixels stayed as they
    // were are a misreading.
    bool wordsChangedWherePictureChanged(const SceneSample& sample, SampleText& text) const;
    bool lineChanged(const RecognizedTextLine& line, const std::vector<uint8_t>& first, const std::vector<uint8_t>& second, QSize size) const;
    // The same text slide: the same words (and, for fewer than fewWords
    // words, a difference hash within duplicateHashDistance), or renderings
    // within the noise floor.
    bool isSameSlide(const QSet<QString>& words, uint64_t hash, const std::vector<uint8_t>& rendering, const Pick& earlier) const;
    bool repeatsTextSlide(const QSet<QString>& words, uint64_t hash, const std::vector<uint8_t>& rendering) const;
    // The duplicate test of other pictures: word overlap, or hash distance
    // for fewer than fewWords words.
    bool isDuplicate(const QSet<QString>& words, uint64_t hash) const;
    void pickTextSlide(const SceneSample& sample, SampleText& text, uint64_t hash);
    void makeTextReference(const SceneSample& sample, SampleText& text);

    double m_durationSeconds;
    uint8_t m_pixelThreshold;
    double m_maxIntervalSeconds;
    double m_sensitivity;

    std::optional<std::vector<uint8_t>> m_previousRendering;
    // The text of the previous decoded sample, when it was a text slide.
    std::optional<SampleText> m_previousText;
    std::optional<std::vector<uint8_t>> m_referenceRendering;
    double m_referenceTime;
    QSet<QString> m_referenceWords;
    // The lines of the reference, while the reference rendering is the
    // same sample's.
    std::optional<QList<RecognizedTextLine>> m_referenceLines;
    std::vector<Pick> m_pickContents;
    QList<ScenePick> m_picks;
    int m_textSlideCount = 0;
    int m_processedCount = 0;
    int m_undecodableCount = 0;
};

} // namespace vellumark
