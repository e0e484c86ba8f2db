#pragma once

#include "platform/ocr/RecognizedTextLine.h"
#include "screenshots/ScenePick.h"
#include "screenshots/SceneSample.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace vellumark {

class RenderingComparison;

// The decisions of the scene-change scan: fed the samples of a video in
// order, it follows what the picture shows and picks the times at which a
// new screenshot is due (a settled change of the picture that a viewer
// notices at a glance, a new stable scene, or the longest interval passed),
// leaving out anything that repeats an earlier pick.
//
// Pictures are compared as a camera filming a projection shows them (see
// RenderingComparison: a small shift undone, brightness and contrast
// matched), where they change: a change counts once it has held for two
// samples in a row in one block of the picture, however small a share of
// the whole it is (an operator edited, a digit, a line added to a chart, a
// word of a bullet), while a camera's tremble, flicker and compression
// noise come and go. What moves over the slide, or was brought there by a
// moving thing and rests (an animation, a speaker's inset, a pointer, a
// presenter; see MovingRegionTracker), takes no part: those blocks are
// left out, and a picture compared with learns them once they are free
// again (a kept pick only while its slide is shown). Nothing is decided
// while the picture changes, nor, after changes
// that went on (typing, writing, a zoom), before it has been still for a
// while; typed text (a caret moving, also over spaces) is taken once it has
// held settleSeconds, and a pick that typing follows sooner is taken back
// (a line just begun); a picture that drifts slowly (a zoom, a pan) counts as moving, and
// the picture compared with follows it. Captions burned into the video
// (text that replaces itself in one band every few seconds while the rest
// stays) are no change either, once they have changed so a few times (what
// was picked for them until then is taken back, and given back when the
// band then holds far longer than captions do: a line of the slide
// replaced); what the slide gains beside them still is. Words decide only whether a slide repeats one
// picked before.
class SceneChangeScanner
{
public:
    static constexpr double stableDifference = 0.02;
    // A picture more than this share of which keeps moving (a video without
    // slides) is not settled, whatever the rest.
    static constexpr double mostlyMovingShare = 0.5;
    static constexpr double settleSeconds = 1.5;
    // Changes in this many samples within this long are changes that go on
    // (typing, writing, a slow zoom): the picture is settled once it has
    // been still for settleSeconds since.
    static constexpr int goingOnSamples = 3;
    static constexpr double goingOnSeconds = 2.0;
    // A block with at least this many pixels changed in two samples in a
    // row is a change a viewer notices: an operator or a digit edited
    // changes 20 to 70 at 640 × 360, a trembling camera's leftovers stay
    // under 5.
    static constexpr int glancePixels = 12;
    static constexpr double visualChange = 0.3;
    static constexpr double sameAsReference = 0.05;
    static constexpr double pickOffsetSeconds = 0.25;
    static constexpr double duplicateWordOverlap = 0.6;
    static constexpr int duplicateHashDistance = 17;
    static constexpr int fewWords = 3;
    static constexpr float wordConfidence = 0.6f;
    // Below this share of their words in common (as a reader reads them),
    // two readings show different slides without a look at their pictures.
    static constexpr double differentWordsShare = 0.5;
    // Captions burned into the video: a change of at most captionRows
    // block rows, across at least captionColumns block columns, with the
    // rest of the picture still, that comes again in the same rows within
    // captionSeconds of the one before, captionChanges times in a row (a
    // slide whose last line is replaced every three seconds changes more
    // slowly).
    static constexpr int captionRows = 3;
    static constexpr int captionColumns = 6;
    static constexpr double captionSeconds = 2.5;
    static constexpr int captionChanges = 3;
    // A band that changed captionChanges times and then did not change for
    // this long (far longer than a caption shows) holds a line of the slide
    // that was replaced a few times: its states get their screenshots after
    // all. Captions that ran longer and stopped are forgotten at the next
    // slide.
    static constexpr double captionHoldSeconds = 8.0;
    // Captions at a slower pace, a line every 3 to 6 s: a band along the
    // picture's bottom edge (within bottomCaptionRowsShare of its rows),
    // across at least bottomCaptionColumnsShare of its width, that changes
    // captionChanges times, each within slowCaptionSeconds of the one
    // before. A change of the slide over the band's rows may have changed
    // the captions unseen and keeps the count going. Not at the top: a
    // slide's title replaced every few seconds changes the same way.
    static constexpr double slowCaptionSeconds = 6.5;
    static constexpr double bottomCaptionRowsShare = 0.3;
    static constexpr double bottomCaptionColumnsShare = 1.0 / 3.0;

    // A thing moved over the slide to elsewhere (an inset to another
    // corner) changes at least this many blocks where it left and where
    // it arrived, and is at least this wide and high (a bar of a chart, a row
    // of a table is narrower or lower).
    static constexpr int movedThingBlocks = 6;
    static constexpr int movedThingWidthPixels = 80;
    static constexpr int movedThingHeightPixels = 64;
    // It is a picture of its own: laid this many pixels off its place, its
    // pixels differ at least this much more on average than in place (a
    // flat area hardly does).
    static constexpr int movedThingOffsetPixels = 5;
    static constexpr double movedThingContrast = 4.0;

    // The sensitivity of the late-change share is taken for the interface's
    // sake: the glance test finds smaller changes at any time.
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
    // A picture the samples are compared with: the reference or a pick. Its
    // blocks where something moved when it was taken are not known.
    struct Snapshot
    {
        std::vector<uint8_t> rendering;
        std::vector<uint8_t> known;
        QSet<QString> words;
        uint64_t hash = 0;
    };

    // The words of the sample being added, read once when first asked.
    struct SampleText
    {
        std::function<QList<RecognizedTextLine>()> read;
        std::optional<QSet<QString>> words;

        const QSet<QString>& wordSet();
    };

    // Where text replaced itself in one band of the picture (captions), in
    // block rows and columns.
    struct Band
    {
        int top = 0;
        int bottom = -1;
        int left = 0;
        int right = -1;
        double lastSeconds = 0;
        int changes = 0;
        bool contains(int row, int column) const { return row >= top && row <= bottom && column >= left - 1 && column <= right + 1; }
        // In the rows of the other, or the other in its rows.
        bool sharesRows(const Band& other) const
        {
            return (top >= other.top && bottom <= other.bottom) || (other.top >= top && other.bottom <= bottom);
        }
        // Grows to take in another change of the band, made at the time given.
        void takeIn(const Band& other, double timeSeconds)
        {
            top = std::min(top, other.top);
            bottom = std::max(bottom, other.bottom);
            left = std::min(left, other.left);
            right = std::max(right, other.right);
            lastSeconds = timeSeconds;
            ++changes;
        }
    };

    void textSlideRoute(const SceneSample& sample, SampleText& text, bool settled, double elapsed);
    void visualRoute(const SceneSample& sample, SampleText& text, bool stable, bool settled, double elapsed);
    void takeTextCandidate(const SceneSample& sample, SampleText& text);

    // Whether the sample and the one before both show a change from the
    // picture in one block that a viewer notices, outside what moves and
    // where the picture is known.
    // Blocks in a band given are left out too.
    bool noticedChange(const SceneSample& sample, const Snapshot& picture, const Band* leftOut = nullptr) const;
    // Whether the picture drifted while each sample changed too little to
    // count (a slow zoom or pan): compared with the sample settleSeconds
    // before it, or the one that last changed when that is later, it shows a
    // noticeable change outside what moves. What drifts away from the
    // reference is the picture moving, not new content: the reference
    // follows it.
    bool drifted(const SceneSample& sample);
    // Of the changed blocks, those of a thing that moved since the picture
    // was taken (a speaker's inset gliding to another corner): where it was
    // and where it is, empty when none.
    static std::vector<uint8_t> movedThings(const SceneSample& sample, const Snapshot& picture, const RenderingComparison& now,
                                            const std::vector<int>& changed);
    // Share of the pixels outside what moves and where the reference is
    // known that changed.
    double changedShare(const RenderingComparison& comparison, const SceneSample& sample) const;
    // The same slide as an earlier pick: the same words, and no change from
    // its picture that a viewer notices.
    bool isSameSlide(const SceneSample& sample, SampleText& text, const Snapshot& earlier) const;
    bool repeatsEarlierPick(const SceneSample& sample, SampleText& text) const;
    // The duplicate test of other pictures: word overlap, or hash distance
    // for fewer than fewWords words.
    bool isDuplicate(const QSet<QString>& words, uint64_t hash) const;
    Snapshot snapshotOf(const SceneSample& sample, SampleText& text) const;
    void setReference(const SceneSample& sample, SampleText& text);
    // Blocks of the reference where a moving thing was when it was taken,
    // or that a moving thing left since, are learnt from the sample once
    // they are free of what moves and settled.
    void learnReference(const SceneSample& sample, bool settled);

    static double matchedShare(const QSet<QString>& words, const QSet<QString>& others);

    // The band of the sample's change when it is one that captions make.
    std::optional<Band> bandOfChange(const SceneSample& sample) const;
    // Follows the captions' band; returns whether the sample's change is
    // the captions' only.
    bool followCaptions(const SceneSample& sample);
    bool followKnownCaptions(const SceneSample& sample);
    // Follows a band along the picture's bottom edge that changes at the
    // pace of slow captions; returns whether it was found to hold captions
    // with the sample's change.
    bool followBottomBand(const SceneSample& sample, const std::optional<Band>& band);
    // The band is known to hold captions from now: the given picks, made for
    // its changes alone, are taken back.
    void startCaptions(const QList<int>& bandPicks);
    bool inCaptions(const SceneSample& sample, int block) const;
    // The band changed captionChanges times and then held far longer than
    // captions do: it is no longer left out, and what was picked for its
    // changes is given back.
    void endCaptions();
    // Notes a sample in which a text caret moved, and takes back the last
    // pick when typing went on before its state had settled.
    void followTyping(const SceneSample& sample);
    // Takes a pick out, or puts one back in its place in time; the indices
    // of the picks kept are moved along.
    void removePick(int index);
    void insertPick(const ScenePick& pick, Snapshot contents);

    double m_durationSeconds;
    uint8_t m_pixelThreshold;
    double m_maxIntervalSeconds;

    std::optional<Snapshot> m_reference;
    double m_referenceTime;
    // The rendering of the last decoded sample.
    std::vector<uint8_t> m_previousRendering;
    // Times of the last samples that changed other than by what moves.
    std::deque<double> m_changeTimes;
    // When a text caret last moved; the last text pick, while no caret has
    // moved since, and the time of the change before it.
    std::optional<double> m_typingSeconds;
    int m_textPick = -1;
    std::optional<double> m_textPickChangeSeconds;
    // The renderings of the samples within settleSeconds before the one
    // being added, oldest first.
    struct Recent
    {
        double timeSeconds = 0;
        std::vector<uint8_t> rendering;
    };
    std::deque<Recent> m_recent;
    std::vector<Snapshot> m_pickContents;
    // The band that changed last as captions do, and whether it is known to
    // hold captions (it changed so captionChanges times).
    std::optional<Band> m_band;
    bool m_captions = false;
    // The pick the reference was taken at (its snapshot learns what the
    // reference learns while it is shown), -1 when the reference is no
    // pick.
    int m_referencePick = -1;
    // The picks made for changes of the band alone before it was known to
    // hold captions.
    QList<int> m_bandPicks;
    // The band along the bottom edge that changed last at the pace of slow
    // captions, and the picks made for its changes alone since it began to.
    std::optional<Band> m_bottomBand;
    QList<int> m_bottomBandPicks;
    // Those picks, taken back when the band was found to hold captions, and
    // how many picks were left then.
    struct WithdrawnPick
    {
        ScenePick pick;
        Snapshot contents;
    };
    std::vector<WithdrawnPick> m_withdrawnPicks;
    int m_picksBeforeCaptions = 0;
    QList<ScenePick> m_picks;
    int m_textSlideCount = 0;
    int m_processedCount = 0;
    int m_undecodableCount = 0;
};

} // namespace vellumark
