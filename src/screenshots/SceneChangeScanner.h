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
// while; typed text (a caret moving, also over spaces, or a line growing
// along itself) is taken once it has held settleSeconds, and a pick that typing follows sooner is taken back
// (a line just begun); a picture that drifts slowly (a zoom, a pan) counts as moving, and
// the picture compared with follows it. Captions burned into the video
// (text that replaces itself in one band every few seconds while the rest
// stays) are no change either while they behave as captions: the states
// the band showed are kept aside as candidates, and once the band's whole
// course is known (the slide change or the other band that ends it, or the
// end of the scan) they are given back in their places unless the band was
// a stream of its own (captions running on over the slides, a timer
// ticking); what the slide gains beside them still counts. Words decide only whether a slide repeats one picked before.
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
    // block rows (two lines in a box), across at least captionColumns block
    // columns, with the rest of the picture still, that replaces what the
    // band showed and comes again in the same rows within captionSeconds of
    // the one before, captionChanges times in a row. Text that comes where
    // the band showed nothing (a bullet, a box revealed) is no caption
    // replaced.
    static constexpr int captionRows = 4;
    static constexpr int captionColumns = 6;
    static constexpr double captionSeconds = 2.5;
    static constexpr int captionChanges = 3;
    // Along the picture's bottom edge (within edgeCaptionRowsShare of its
    // rows), or centred along its top edge (a slide's title is not),
    // across at least edgeCaptionColumnsShare of its width, captions may
    // come at a slower pace, a line every slowCaptionSeconds at most, and go
    // on over slide changes that leave something in their band. Elsewhere a
    // band ends with its slide.
    static constexpr double slowCaptionSeconds = 6.5;
    static constexpr double edgeCaptionRowsShare = 0.3;
    static constexpr double edgeCaptionColumnsShare = 1.0 / 3.0;
    static constexpr int centredCaptionBlocks = 1;
    // A band that shows one state longer than this has paused: the next
    // slide ends it, while a change of it alone goes on with it.
    static constexpr double captionHoldSeconds = 8.0;
    // What a band showed is settled once its whole course is known (it
    // ended, or the scan did). Its states were no slide content when it
    // changed at least streamChanges times while one slide showed,
    // streamQuickGaps of them sooner than streamPaceSeconds after the one
    // before (a timer ticking, captions over a long slide; a speaker
    // working through the steps of a derivation takes longer over each),
    // or streamChangesAtAnyPace times at any pace (slow captions over a
    // long slide: a derivation has a handful of steps, not dozens), or ran
    // on over slide changes: went on unchanged over
    // runOnSlideChanges of them with changes before and after each
    // (captions go at the speaker's pace, not the slides'; a slide's title
    // changed once is no such run), or changed in two slides or more at a
    // caption's pace (half its changes within captionSeconds of the one
    // before). A line of the slide changes a few times, or at a slower
    // pace, with its slide (a step line, a quiz's answer). A slide change
    // is one however many samples in a row it changes (a dissolve). Once
    // the first two tests hold, the band is a stream whatever comes, and
    // nothing of it is kept aside any more.
    static constexpr int streamChanges = 5;
    static constexpr int streamQuickGaps = 2;
    static constexpr int streamChangesAtAnyPace = 2 * streamChanges;
    static constexpr double streamPaceSeconds = 4.0;
    static constexpr int runOnSlideChanges = 2;
    // A block whose levels all lie within this many grey levels shows
    // nothing (a slide's ground, the inside of a box). A band shows
    // something where at least captionColumns / 2 of its blocks do.
    static constexpr int blankLevels = 32;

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

    // Settles what is still pending once the last sample was added.
    void finish();

    const QList<ScenePick>& picks() const { return m_picks; }
    QList<double> pickedTimes() const;
    int processedCount() const { return m_processedCount; }
    int undecodableCount() const { return m_undecodableCount; }
    int textSlideCount() const { return m_textSlideCount; }

    // How many whole renderings the scan holds besides one for each pick:
    // the samples it looks back on, the reference and what a band keeps
    // aside.
    int heldRenderingCount() const;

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
        // When the band last changed, and how often it replaced what it
        // showed.
        double lastSeconds = 0;
        int changes = 0;
        bool contains(int row, int column) const { return row >= top && row <= bottom && column >= left - 1 && column <= right + 1; }
        // In the rows of the other, or the other in its rows.
        bool sharesRows(const Band& other) const
        {
            return (top >= other.top && bottom <= other.bottom) || (other.top >= top && other.bottom <= bottom);
        }
        void extend(const Band& other)
        {
            top = std::min(top, other.top);
            bottom = std::max(bottom, other.bottom);
            left = std::min(left, other.left);
            right = std::max(right, other.right);
        }
    };
    // What the band is known to show: a band that changed as captions do
    // and may yet (forming), captions, or captions that held a state longer
    // than captions hold (paused: a change of the band alone before the next
    // slide takes them up again).
    enum class CaptionState { forming, captions, paused };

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

    // The rows and columns of the blocks the sample changed outside what
    // moves, none when it changed none.
    static std::optional<Band> changedArea(const SceneSample& sample);
    // The band of a change in that area when it is one that captions make.
    static std::optional<Band> bandOfChange(const std::optional<Band>& area);
    // The part of the sample's change that the captions' band makes (the
    // changed blocks in its rows or the rows a band of captionRows may take
    // with them, whose columns run on from the band's), and whether
    // anything else changed.
    struct BandPart
    {
        std::optional<Band> band;
        bool elsewhere = false;
    };
    BandPart captionPart(const SceneSample& sample) const;
    // Follows the captions' band; returns whether the sample's change is
    // the captions' only.
    bool followCaptions(const SceneSample& sample);
    // Follows a change of the band alone; returns whether it is a caption's.
    bool followBandChange(const SceneSample& sample, const Band& change);
    // Follows a change of the slide while a band is followed; `goesOn`:
    // the sample before changed the slide too.
    void followSlideChange(const SceneSample& sample, bool goesOn);
    // Along the bottom edge, or centred along the top edge, and wide.
    bool alongEdge(const Band& band, QSize size) const;
    // Whether the change of the band took away what its blocks showed in
    // the sample before (strokes gone to the ground around them).
    bool replacesContent(const SceneSample& sample, const Band& change) const;
    // Whether the rendering shows something in the block, or in the band.
    static bool showsSomething(const std::vector<uint8_t>& rendering, QSize size, int block);
    bool showsSomething(const std::vector<uint8_t>& rendering, QSize size, const Band& band) const;
    bool inCaptions(const SceneSample& sample, int block) const;
    // The band behaves as captions from now: what was picked for its
    // changes alone is kept aside, as what it shows next will be, until its
    // course settles them.
    void startCaptions();
    // The band held a state longer than captions hold: what was kept aside
    // stays so until the band ends; a change of the band alone goes on with
    // it, the next slide ends it.
    void pauseCaptions();
    // The band ends: what it showed is settled from its whole course.
    void endBand();
    // The course is known to be a stream: nothing of the band is kept.
    void settleIfStream();
    // A caption's state, taken when its band is not left out, is kept aside.
    void keepCaptionAside(const SceneSample& sample, SampleText& text);
    // A settled sample that shows a change a viewer notices from the
    // reference (outside the captions), or the first, is weighed as a
    // candidate; while the band holds captions, one that shows only another
    // caption is weighed too and kept aside.
    void weighSettledChange(const SceneSample& sample, SampleText& text);
    // Notes a sample in which a text caret moved, and takes back the last
    // pick when typing went on before its state had settled.
    void followTyping(const SceneSample& sample);
    // Takes a pick out, or puts one back in its place in time (returning
    // where); the indices of the picks kept are moved along.
    void removePick(int index);
    int insertPick(const ScenePick& pick, Snapshot contents);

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
    // The band that changed last as captions do, what it is known to show,
    // whether it is left out of comparisons now (it is, while it holds
    // captions, except when a caption's own state is weighed), and whether
    // the sample before changed it (a change that goes on, a fade, is one).
    std::optional<Band> m_band;
    CaptionState m_captionState = CaptionState::forming;
    bool m_bandLeftOut = true;
    bool m_bandChanging = false;
    // The picks made for changes of the band alone while forming.
    QList<int> m_bandPicks;
    // The band's course, as far as settling it needs: its changes while
    // each slide showed, the slide changes it went on over, its pace.
    class BandCourse
    {
    public:
        void bandChanged(double seconds);
        // `goesOn`: the sample before changed the slide too (one slide
        // change that takes several samples).
        void slideChanged(bool changedBand, bool goesOn);
        // A stream whatever comes: the tests that more changes never undo.
        bool isStreamForGood() const;
        bool isStream() const;

    private:
        int m_changesInSlide = 0;
        // Of the gaps between them, those shorter than streamPaceSeconds;
        // whether one slide had the changes of a stream.
        int m_paceGapsInSlide = 0;
        bool m_streamInSlide = false;
        int m_slidesChanged = 0;
        // Slide changes the band went on over unchanged with changes
        // before and after, and whether the last one is such once the band
        // changes again.
        int m_ranOn = 0;
        bool m_mayRunOn = false;
        // Gaps between the band's changes within one slide, and those of
        // at most captionSeconds.
        int m_gaps = 0;
        int m_quickGaps = 0;
        std::optional<double> m_lastChangeSeconds;
    };
    BandCourse m_bandCourse;
    // Whether the sample before changed the slide under the band.
    bool m_slideChanging = false;
    // The pick the reference was taken at (its snapshot learns what the
    // reference learns while it is shown), -1 when the reference is no
    // pick.
    int m_referencePick = -1;
    // What was taken back or kept aside for the captions, in the order of
    // time, until the band's course settles it.
    struct WithdrawnPick
    {
        ScenePick pick;
        Snapshot contents;
    };
    std::vector<WithdrawnPick> m_withdrawnPicks;
    QList<ScenePick> m_picks;
    int m_textSlideCount = 0;
    int m_processedCount = 0;
    int m_undecodableCount = 0;
};

} // namespace vellumark
