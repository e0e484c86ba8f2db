#pragma once

#include "platform/ocr/RecognizedTextLine.h"
#include "screenshots/ScenePick.h"
#include "screenshots/SceneSample.h"

#include <QList>
#include <QRect>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vellumark {

class RenderingComparison;

// The decisions of the scene-change scan: fed the samples of a video in
// order, it follows what the picture shows and picks the times at which a
// new screenshot is due (a text slide with new words or a new picture under
// its words, a new stable scene, or the longest interval passed), leaving
// out anything that repeats an earlier pick.
//
// Pictures are compared as a camera filming a projection shows them (see
// RenderingComparison: a small shift undone, brightness and contrast
// matched), and where they change: a text line whose own pixels changed is
// read again however small a share of the picture it is, and its words
// decide, compared as a reader compares them (see WordMatch) and counted
// once the reading of another sample before it read them too. Under the
// same words, a settled change of the picture outside the text lines (a
// chart, a diagram) makes a new slide. Parts of the picture that keep
// moving (an animation, a speaker's inset, a presenter walking past; see
// MovingRegionTracker) take no part in any of it: the picture the scan
// compares with takes them over as they are.
class SceneChangeScanner
{
public:
    static constexpr double stableDifference = 0.02;
    // A picture more than this share of which keeps moving (a video without
    // slides), or whose text lines move with more than this share of their
    // pixels (a page being scrolled), is not settled, whatever the rest.
    static constexpr double mostlyMovingShare = 0.5;
    static constexpr double textLateSeconds = 8.0;
    static constexpr double settleSeconds = 1.5;
    // A settled change of this share of the picture outside its text lines
    // (and outside what keeps moving) is a new picture under the words.
    static constexpr double pictureChange = 0.08;
    static constexpr double visualChange = 0.3;
    static constexpr double sameAsReference = 0.05;
    static constexpr double pickOffsetSeconds = 0.25;
    static constexpr double duplicateWordOverlap = 0.6;
    static constexpr int duplicateHashDistance = 17;
    static constexpr int fewWords = 3;
    static constexpr float wordConfidence = 0.6f;
    // The rules that compare lines read them from this confidence on: the
    // confidence of one line of one slide swings across wordConfidence from
    // frame to frame (a small or italic line, a long identifier), while what
    // is no text stays far below. A word counts once two readings agree on
    // it.
    static constexpr float lineConfidence = 0.4f;
    // Around a text line's box, for shift and the letters' edges.
    static constexpr int lineMarginPixels = 2;
    // A "line" taller than this share of the picture is a picture read as
    // text (a chart's bars), not a line.
    static constexpr double tallestLineShare = 0.2;
    // Below this share of their words in common (as a reader reads them),
    // two readings show different slides without a look at their pictures.
    static constexpr double differentWordsShare = 0.5;
    // Words went from a line only when at least this share of the line's
    // pixels changed: the words left their place (a line erased, a word
    // taken out), they are not merely covered in part (a pointer at rest
    // over one of them).
    static constexpr double wentLineShare = 0.05;
    // A text slide repeats an earlier pick only when its picture outside the
    // lines differs from the pick's by no more than this share (the charts
    // of a series may differ in a few bars only).
    static constexpr double samePictureChange = 0.02;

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
    // A text line as the rules use it: its box in the rendering's pixels
    // (margin included), its words, and its text without spaces.
    struct TextLine
    {
        QRect box;
        QStringList words;
        QString letters;
    };

    // A picture the samples are compared with: the reference or a pick.
    struct Snapshot
    {
        std::vector<uint8_t> rendering;
        QList<TextLine> lines;
        QSet<QString> words;
        uint64_t hash = 0;
    };

    // One reading of a sample's text, shared by the unchanged samples
    // after it.
    struct Reading
    {
        int index = -1;
        QList<TextLine> lines;
    };

    // The text of the sample being added, read once when first asked.
    struct SampleText
    {
        std::function<QList<RecognizedTextLine>()> read;
        QSize size;
        std::optional<QList<RecognizedTextLine>> recognized;
        std::optional<QList<TextLine>> lines;
        std::optional<QSet<QString>> words;

        const QList<RecognizedTextLine>& recognizedLines();
        const QList<TextLine>& textLines();
        const QSet<QString>& wordSet();
    };

    void follow(const SceneSample& sample, SampleText& text);
    void textSlideRoute(const SceneSample& sample, SampleText& text, bool stable, double elapsed);
    void visualRoute(const SceneSample& sample, SampleText& text, bool stable, double elapsed);
    void takeTextCandidate(const SceneSample& sample, SampleText& text);

    // Whether words appeared or went, in lines whose pixels changed between
    // the earlier picture and the sample: words of the sample's changed
    // lines that the earlier lines do not have at their place and the
    // reading before the sample's read there too, or words of the earlier
    // lines that changed by wentLineShare that neither the sample's reading
    // nor the one before has there.
    // New words are looked for where the picture changed since the earlier
    // one as it was (text that scrolled or flew in is new), words that went
    // where it changed since the earlier one with what keeps moving taken
    // over (a presenter who walked in front of a line hides its words, they
    // did not go).
    bool wordsChanged(const SceneSample& sample, const QList<TextLine>& lines, const QList<TextLine>& earlierLines, const RenderingComparison& sinceEarlier,
                      const RenderingComparison& sinceEarlierPicture) const;
    static bool lineChanged(const TextLine& line, const RenderingComparison& comparison, const std::vector<uint8_t>& movingBlocks, QPoint toFirst);
    static bool textMoves(const QList<TextLine>& lines, const SceneSample& sample);
    // Share of the pixels outside both sides' text lines and outside what
    // keeps moving that changed.
    double changeOutsideLines(const RenderingComparison& comparison, const QList<TextLine>& firstLines, const QList<TextLine>& secondLines,
                              const std::vector<uint8_t>& movingBlocks) const;
    // The same text slide as an earlier pick: the same words where the
    // picture changed, and the same picture outside the lines.
    bool isSameSlide(const SceneSample& sample, SampleText& text, const Snapshot& earlier) const;
    bool repeatsEarlierPick(const SceneSample& sample, SampleText& text) const;
    // The duplicate test of other pictures: word overlap, or hash distance
    // for fewer than fewWords words.
    bool isDuplicate(const QSet<QString>& words, uint64_t hash) const;
    void pickTextSlide(const SceneSample& sample, SampleText& text);
    void makeTextReference(const SceneSample& sample, SampleText& text);
    // Only while there is a picture to compare with.
    RenderingComparison compareWithPicture(const SceneSample& sample) const;
    void setReferencePicture(const SceneSample& sample);

    static bool hasWordAt(const QString& word, const QRect& box, const QList<TextLine>& lines);
    static double matchedShare(const QSet<QString>& words, const QSet<QString>& others);

    double m_durationSeconds;
    uint8_t m_pixelThreshold;
    double m_maxIntervalSeconds;
    double m_sensitivity;

    // The reference's rendering as it was taken, and the picture samples
    // are compared with: the same with what keeps moving taken over from
    // the samples since.
    std::optional<std::vector<uint8_t>> m_referenceRendering;
    std::optional<std::vector<uint8_t>> m_picture;
    bool m_pictureTookOver = false;
    double m_referenceTime;
    // The lines of the last reference set on the text-slide route.
    QList<TextLine> m_referenceLines;
    // The reading of the last decoded sample when it was a text slide, and
    // the reading before that one.
    std::optional<Reading> m_reading;
    std::optional<Reading> m_readingBefore;
    // The reading of the last picture on the visual route whose words were
    // read to see whether it is a new slide under its words.
    int m_examinedReadingIndex = -1;
    std::vector<Snapshot> m_pickContents;
    QList<ScenePick> m_picks;
    int m_textSlideCount = 0;
    int m_processedCount = 0;
    int m_undecodableCount = 0;
};

} // namespace vellumark
