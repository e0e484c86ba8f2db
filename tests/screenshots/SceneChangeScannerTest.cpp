#include "DrawnPictures.h"
#include "ScanPictures.h"

#include "screenshots/MovingRegionTracker.h"
#include "screenshots/SceneChangeScanner.h"
#include "screenshots/ScreenshotCaptureService.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>

using namespace vellumark;
using vellumark::test::DrawnPictures;
using vellumark::test::ScanPictures;

namespace {

constexpr uint8_t threshold = 20;

// What a sample shows and how its text reads.
struct Frame
{
    QImage picture;
    QList<RecognizedTextLine> lines = {};
    bool text = true;
    // The difference hash, when not the picture's own.
    std::optional<uint64_t> hash = std::nullopt;
};

Frame textFrame(const ScanPictures::Slide& slide)
{
    return {slide.picture, slide.lines};
}

Frame pictureFrame(const QImage& picture, std::optional<uint64_t> hash = std::nullopt)
{
    return {picture, {}, false, hash};
}

// Feeds a scanner the way the scan does: renderings smoothed, what keeps
// moving followed from sample to sample.
class Feed
{
public:
    explicit Feed(double duration, double maxInterval = 30, double sensitivity = 0.2)
        : m_scanner(duration, threshold, maxInterval, sensitivity)
    {
    }

    void add(double time, const Frame& frame) { add(time, frame, ScanPictures::rendering(frame.picture)); }

    // With the picture's rendering made before.
    void add(double time, const Frame& frame, const std::vector<uint8_t>& rendering)
    {
        SceneSample sample;
        sample.timeSeconds = time;
        sample.decoded = true;
        sample.rendering = rendering;
        sample.renderingSize = ScanPictures::size;
        sample.isTextSlide = frame.text;
        sample.textLines = [lines = frame.lines] { return lines; };
        sample.differenceHash = [picture = frame.picture, hash = frame.hash] { return hash ? *hash : ScreenshotCaptureService::differenceHash(picture); };
        sample.changeFromPrevious = m_motion.add(sample.rendering, sample.renderingSize, threshold);
        sample.movingBlocks = m_motion.movingBlocks();
        sample.changedOutsideMotion = m_motion.changedOutsideMotion();
        sample.vacatedBlocks = m_motion.vacatedBlocks();
        sample.changedBlocks = m_motion.touchedBlocks();
        m_scanner.add(sample);
    }

    void addUndecodable() { m_scanner.add(SceneSample{}); }

    const SceneChangeScanner& scanner() const { return m_scanner; }
    // The picks once the scan has ended.
    QList<double> picks()
    {
        m_scanner.finish();
        return m_scanner.pickedTimes();
    }

private:
    SceneChangeScanner m_scanner;
    MovingRegionTracker m_motion;
};

// A video sampled every 0.5 s whose content at each time comes from the
// function; every sample reads its text anew.
QList<double> scan(double duration, const std::function<Frame(double)>& content)
{
    Feed feed(duration);
    for (double time = 0; time <= duration; time += 0.5)
        feed.add(time, content(time));
    return feed.picks();
}

// Pictures without text that differ from each other in far more than 30 %
// of their pixels.
QImage picture(int number)
{
    QImage result = DrawnPictures::photograph(ScanPictures::size, number);
    if (number % 2 == 0)
        result.invertPixels();
    return result;
}

const QStringList membranes{QStringLiteral("Transport across membranes"), QStringLiteral("Every cell exchanges matter"),
                            QStringLiteral("Diffusion follows the gradient"), QStringLiteral("Osmosis moves water across"),
                            QStringLiteral("Pumps spend energy to move ions")};

QStringList with(QStringList lines, int line, const QString& text)
{
    lines[line] = text;
    return lines;
}

} // namespace

TEST(SceneChangeScannerTest, StaticPictureGetsOnePickAndOnlyMovesItsReferenceLater)
{
    // Small flicker (1 % of the picture) never counts as a change.
    const QImage photograph = picture(1);
    const QImage flickered = ScanPictures::withBlock(photograph, QRect(300, 150, 48, 48), Qt::white);
    Feed feed(125);
    for (int index = 0; index <= 250; ++index)
        feed.add(index * 0.5, pictureFrame(index % 2 ? flickered : photograph));
    EXPECT_EQ(feed.picks(), QList<double>{0.25});
    EXPECT_EQ(feed.scanner().processedCount(), 251);
    EXPECT_EQ(feed.scanner().textSlideCount(), 0);
    ASSERT_EQ(feed.scanner().closingLines().size(), 1);
    EXPECT_EQ(feed.scanner().closingLines()[0],
              QStringLiteral("[screenshots] Phase 1 complete: 251 frames sampled, 0 nil (undecodable), 1 timestamps selected, 0 text-slide frames detected"));
}

TEST(SceneChangeScannerTest, VisualCutsArePickedAfterSettlingUnlessTheyRepeat)
{
    // Pictures 1, 2, 1 again, 3; each held for 5 s; the video ends at 19.9 s.
    Feed feed(19.9);
    for (double time = 0; time <= 19.9; time += 0.5) {
        feed.add(time, pictureFrame(picture(time < 5 ? 1 : time < 10 ? 2 : time < 15 ? 1 : 4)));
    }
    // The cut is stable one sample after it happened; the repeat of picture
    // 1 only becomes the reference.
    EXPECT_EQ(feed.picks(), (QList<double>{0.25, 5.75, 15.75}));

    // A pick near the end is held to the duration.
    Feed shortVideo(0.1);
    shortVideo.add(0, pictureFrame(picture(1)));
    EXPECT_EQ(shortVideo.picks(), QList<double>{0.1});
}

TEST(SceneChangeScannerTest, PicturesWithFewWordsDecideByHashDistance)
{
    // Two pictures with the same two words (a caption over different
    // photographs): too few words to tell them apart, so the hash decides.
    const QList<RecognizedTextLine> caption = ScanPictures::slide({QStringLiteral("two words")}).lines;
    for (const auto& [differingBits, picked] : {std::pair{17, false}, std::pair{18, true}}) {
        const uint64_t second = (uint64_t(1) << differingBits) - 1;
        const QList<double> picks = scan(40, [&](double time) {
            if (time < 10)
                return pictureFrame(picture(1), ~uint64_t(0));
            if (time < 20)
                return Frame{picture(2), caption, false, 0};
            if (time < 30)
                return pictureFrame(picture(3), 0xFFFF'0000'FFFF'0000);
            return Frame{picture(4), caption, false, second};
        });
        EXPECT_EQ(picks.contains(30.75), picked) << differingBits << " bits";
    }
}

TEST(SceneChangeScannerTest, EditsAreFoundHoweverSmallWhileMisreadingsAndAPointerAreNot)
{
    // The slide from 0 s (picked at 0.5 s, its first settled sample); from
    // 10 s the row's frames. Each sample reads its text anew.
    const ScanPictures::Slide slide = ScanPictures::slide(membranes);
    // A pointer that glides in from the right from 10 s and rests over a
    // word from 11 s on.
    auto pointer = [&](double time) {
        const int x = 140 + std::max(0, int(std::lround((11 - time) * 2)) * 70);
        return ScanPictures::withBlock(slide.picture, QRect(x, 150, 10, 12), Qt::black);
    };
    struct Case
    {
        const char* name;
        std::function<Frame(double time)> later;
        bool picked;
    };
    auto still = [](const Frame& frame) { return [frame](double) { return frame; }; };
    const Case cases[] = {
        // A share of the picture far below any noise floor of the whole.
        {"one word of a line edited", still(textFrame(ScanPictures::slide(with(membranes, 3, QStringLiteral("Osmosis moves salt across"))))), true},
        {"one letter of a line edited", still(textFrame(ScanPictures::slide(with(membranes, 3, QStringLiteral("Osmosis moves water acrose"))))), true},
        {"a short answer line appears", still(textFrame(ScanPictures::slide(membranes + QStringList{QStringLiteral("Answer: pumps")}))), true},
        {"a line erased", still(textFrame(ScanPictures::slide(membranes.mid(0, 4)))), true},
        // The picture as it was: what the reading says is a misreading.
        {"an unchanged line read otherwise", still({slide.picture, ScanPictures::readAs(slide.lines, 2, QStringLiteral("Difusion folows thc grad1ent xqzt"))}),
         false},
        // A pointer that came to rest over a word, however the line reads
        // under it.
        {"a pointer over a word read as a variant",
         [&](double time) { return Frame{pointer(time), ScanPictures::readAs(slide.lines, 2, QStringLiteral("Diffusion folows the gradient:"))}; }, false},
        {"a pointer over a word read without it",
         [&](double time) { return Frame{pointer(time), ScanPictures::readAs(slide.lines, 2, QStringLiteral("Diffusion the gradient"))}; }, false},
    };
    for (const Case& testCase : cases) {
        const QList<double> picks = scan(15, [&](double time) { return time < 10 ? textFrame(slide) : testCase.later(time); });
        EXPECT_EQ(picks, testCase.picked ? QList<double>({0.5, 10.5}) : QList<double>({0.5})) << testCase.name;
    }
}

TEST(SceneChangeScannerTest, AnEditCountsOnceItHoldsWhateverTheReadingsSay)
{
    const ScanPictures::Slide slide = ScanPictures::slide(membranes);
    const ScanPictures::Slide edited = ScanPictures::slide(with(membranes, 3, QStringLiteral("Osmosis moves salt across")));
    // The edited slide from 10 s, its text read as the slide before's (a
    // reading shared from an earlier sample, or a misreading): the picture
    // decides, as soon as the edit held for a second sample.
    const QList<double> readAsBefore = scan(15, [&](double time) { return Frame{(time < 10 ? slide : edited).picture, slide.lines}; });
    EXPECT_EQ(readAsBefore, (QList<double>{0.5, 10.5}));

    // An edit shown for one sample only, then undone: nothing settled.
    const QList<double> flash = scan(15, [&](double time) { return textFrame(time == 10 ? edited : slide); });
    EXPECT_EQ(flash, (QList<double>{0.5}));

    // A word read once in a changed line, then no more: nothing.
    const QList<double> once = scan(15, [&](double time) {
        if (time == 10)
            return Frame{edited.picture, ScanPictures::readAs(slide.lines, 3, QStringLiteral("Osmosis moves salt across"))};
        return Frame{edited.picture, ScanPictures::readAs(slide.lines, 3, QStringLiteral("Osmosis moves water across"))};
    });
    EXPECT_EQ(once, (QList<double>{0.5}));
}

TEST(SceneChangeScannerTest, AFilmedProjectionGivesOneScreenshotPerSlide)
{
    // Slides A (0-10 s), B (10-20 s: one line differs) and A again (20-30 s),
    // filmed by a trembling camera whose exposure swings by 8 %, with sensor
    // noise; every reading misreads a word of some line.
    const ScanPictures::Slide slideA = ScanPictures::slide(membranes);
    const ScanPictures::Slide slideB = ScanPictures::slide(with(membranes, 4, QStringLiteral("Vesicles engulf large particles")));
    const QStringList variants{QStringLiteral("Transport acros membranes"), QStringLiteral("Every cel exchanges matter:"),
                               QStringLiteral("Diffusion follows the gradlent"), QStringLiteral("Osmosis moves watcr across")};
    int sampleIndex = 0;
    const QList<double> picks = scan(30, [&](double time) {
        const ScanPictures::Slide& slide = time >= 10 && time < 20 ? slideB : slideA;
        const int index = sampleIndex++;
        const QPointF tremble(0.7 * std::sin(index * 1.9), 0.7 * std::cos(index * 2.7));
        const double exposure = 1.0 + 0.08 * std::sin(index * 0.8);
        const int misread = index % 4;
        return Frame{ScanPictures::filmed(slide.picture, tremble, exposure, 0, 3, index), ScanPictures::readAs(slide.lines, misread, variants[misread])};
    });
    EXPECT_EQ(picks, (QList<double>{0.5, 10.5}));
}

TEST(SceneChangeScannerTest, ANewPictureUnderTheSameWordsIsANewSlide)
{
    const QStringList chartWords{QStringLiteral("Enrolment by faculty"), QStringLiteral("Source: annual report")};
    const QList<double> first{0.3, 0.8, 0.5, 0.9, 0.2};
    // 12 % of the picture from the first chart; 4 % (a change a viewer sees
    // at a glance); 5 % from the first and 12 % from the second.
    const QList<double> second{0.9, 0.2, 0.9, 0.3, 0.7};
    const QList<double> small{0.3, 0.8, 0.95, 0.9, 0.65};
    const QList<double> nearFirst{0.3, 0.8, 0.1, 0.9, 0.7};
    auto chart = [&](const QList<double>& bars) { return textFrame(ScanPictures::slide(chartWords, bars)); };
    struct Case
    {
        const char* name;
        // The charts shown for 10 s each.
        QList<QList<double>> charts;
        QList<double> picks;
    };
    const Case cases[] = {
        {"the bars change by 12 %", {first, second}, {0.5, 10.5}},
        {"the bars change by 4 %", {first, small}, {0.5, 10.5}},
        {"the chart comes back", {first, second, first}, {0.5, 10.5}},
        {"a chart close to one shown before", {first, second, nearFirst}, {0.5, 10.5, 20.5}},
    };
    for (const Case& testCase : cases) {
        const QList<double> picks = scan(10.0 * double(testCase.charts.size()) - 0.5, [&](double time) { return chart(testCase.charts[int(time / 10)]); });
        EXPECT_EQ(picks, testCase.picks) << testCase.name;
    }

    // Under a one-word title, one bar a little taller (2.5 %) is a new chart
    // as soon as it holds, early or late after the reference.
    const QList<double> lateBars{0.3, 0.8, 0.5, 0.9, 0.75};
    for (const auto& [changeAt, picks] : {std::pair{5.0, QList<double>{0.5, 5.5}}, std::pair{12.0, QList<double>{0.5, 12.5}}}) {
        const QList<double> late = scan(20, [&](double time) {
            return textFrame(ScanPictures::slide({QStringLiteral("Results")}, time < changeAt ? first : lateBars));
        });
        EXPECT_EQ(late, picks) << "changed at " << changeAt;
    }
}

TEST(SceneChangeScannerTest, WhatKeepsMovingIsLeftOutAndTheRestOfTheSlideDecides)
{
    const ScanPictures::Slide slide = ScanPictures::slide(membranes);
    const ScanPictures::Slide edited = ScanPictures::slide(with(membranes, 3, QStringLiteral("Osmosis moves salt across")));
    const QColor colours[] = {QColor(150, 30, 30), QColor(240, 230, 120), QColor(60, 90, 200)};
    struct Case
    {
        const char* name;
        std::function<QImage(const QImage& slide, int sample)> overlay;
        QList<double> picks;
    };
    const Case cases[] = {
        // An embedded animation: the picture as a whole never settles. Its
        // part is left out once it has kept moving for four samples; until
        // then its changes go on, and the rest is settled 1.5 s after.
        {"an animation in a corner",
         [&](const QImage& picture, int sample) { return ScanPictures::withBlock(picture, QRect(440, 200, 180, 140), colours[sample % 3]); },
         {3.0, 12.5}},
        // A presenter who walks in front of the slide and stops.
        {"a presenter walking past",
         [](const QImage& picture, int sample) {
             const int x = 560 - 18 * std::clamp(sample - 4, 0, 8);
             return ScanPictures::withBlock(picture, QRect(x, 150, 70, 210), QColor(70, 80, 110));
         },
         {0.5, 12.5}},
    };
    for (const Case& testCase : cases) {
        int sample = 0;
        const QList<double> picks = scan(20, [&](double time) {
            return textFrame({testCase.overlay(time < 12 ? slide.picture : edited.picture, sample++), (time < 12 ? slide : edited).lines});
        });
        EXPECT_EQ(picks, testCase.picks) << testCase.name;
    }
}

TEST(SceneChangeScannerTest, TextScrolledIntoPlaceIsReadOnceThePageStops)
{
    // A page of 24 lines, scrolled up by 240 pixels from 5 s on, 60 pixels
    // a sample: it moves for four samples and then rests.
    QStringList lines{QStringLiteral("Reading list")};
    const QStringList topics{QStringLiteral("energy"), QStringLiteral("matrix"), QStringLiteral("protein"), QStringLiteral("theorem"),
                             QStringLiteral("velocity"), QStringLiteral("enzyme"), QStringLiteral("lattice"), QStringLiteral("genome")};
    for (int line = 1; line < 24; ++line)
        lines.append(QStringLiteral("Chapter %1 on %2 and %3").arg(line).arg(topics[line % 8], topics[(line * 3 + 1) % 8]));
    const QList<double> picks = scan(14, [&](double time) {
        const int scrolled = std::clamp(int((time - 4.5) * 2) * 60, 0, 240);
        return textFrame(ScanPictures::page(lines, scrolled));
    });
    // Nothing while most of the page moves; the page at rest once its
    // motion has been over for a while.
    ASSERT_EQ(picks.size(), 2) << testing::PrintToString(picks);
    EXPECT_EQ(picks[0], 0.5);
    EXPECT_GT(picks[1], 7.0);
}

namespace {

// A slide of a title and two lines, with one more line of text (a line of
// the slide, a caption) burned in: along the left 150 or 300 pixels down,
// centred 300 pixels down, or centred in a dark box along the bottom.
enum class Burned { lineAt150, lineAt300, centredAt300, captionBox };

ScanPictures::Slide slideTitled(const QString& title)
{
    return ScanPictures::slide({title, QStringLiteral("Forces on a body at rest"), QStringLiteral("Balance in two directions")});
}

// A caption centred in a dark box along the bottom, over the picture.
void drawCaptionBox(QImage& image, const QString& text)
{
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(17);
    painter.setFont(font);
    const int width = QFontMetrics(font).horizontalAdvance(text);
    const QRect box((ScanPictures::size.width() - width) / 2 - 10, 318, width + 20, 28);
    painter.fillRect(box, QColor(20, 20, 20));
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, text);
}

QImage slideWith(const QString& title, const QString& text, Burned how)
{
    QImage image = slideTitled(title).picture;
    if (text.isEmpty())
        return image;
    if (how == Burned::captionBox) {
        drawCaptionBox(image, text);
        return image;
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(17);
    painter.setFont(font);
    const int width = QFontMetrics(font).horizontalAdvance(text);
    switch (how) {
    case Burned::lineAt150:
    case Burned::lineAt300:
        painter.setPen(QColor(25, 25, 35));
        painter.drawText(40, how == Burned::lineAt150 ? 150 : 300, text);
        break;
    case Burned::centredAt300:
        painter.setPen(QColor(25, 25, 35));
        painter.drawText((ScanPictures::size.width() - width) / 2, 300, text);
        break;
    case Burned::captionBox:
        break;
    }
    return image;
}

// Where a state of a timeline starts, what the slide's title is and what
// line it shows burned in (none when empty).
struct Shown
{
    double fromSeconds;
    QString title;
    QString text;
};

// Scans the timeline and counts the picks between each state's start and
// the next's.
QList<int> picksPerState(const QList<Shown>& states, Burned how, double endSeconds)
{
    const QList<double> picks = scan(endSeconds, [&](double time) {
        const auto state = std::find_if(states.rbegin(), states.rend(), [&](const Shown& shown) { return shown.fromSeconds <= time; });
        return Frame{slideWith(state->title, state->text, how), slideTitled(state->title).lines};
    });
    QList<int> counts;
    for (qsizetype index = 0; index < states.size(); ++index) {
        const double end = index + 1 < states.size() ? states[index + 1].fromSeconds : endSeconds + 1;
        counts.append(int(std::count_if(picks.begin(), picks.end(), [&](double pick) { return pick >= states[index].fromSeconds && pick < end; })));
    }
    return counts;
}

const QStringList spoken{QStringLiteral("so let us look at the forces first"), QStringLiteral("the weight pulls the body down"),
                         QStringLiteral("and the table pushes it back up"),    QStringLiteral("so the two of them cancel out"),
                         QStringLiteral("now we tilt the table a little"),     QStringLiteral("and friction starts to matter"),
                         QStringLiteral("it acts along the surface"),          QStringLiteral("against the way it would slide"),
                         QStringLiteral("until the angle gets too steep"),     QStringLiteral("then the body starts to move"),
                         QStringLiteral("and that angle has a name"),          QStringLiteral("we call it the angle of repose")};

} // namespace

// A line replaced every few seconds is taken for captions only while it
// behaves as they do: once it holds longer, or the next slide ends it,
// every state it showed is the slide's.
TEST(SceneChangeScannerTest, ALineReplacedLikeCaptionsKeepsEveryStateOnceItStopsBehavingSo)
{
    const QString first = QStringLiteral("Balance");
    const QString next = QStringLiteral("Friction");
    struct Case
    {
        const char* name;
        Burned how;
        QList<double> changes;
        double heldSeconds;
    };
    const Case cases[] = {
        {"in the middle, four times 2 s apart, held 12 s", Burned::lineAt150, {4, 6, 8, 10}, 12},
        {"in the middle, three times 2 s apart, held 6 s", Burned::lineAt150, {4, 6, 8}, 6},
        {"along the bottom, four times 4.5 s apart, held 12 s", Burned::lineAt300, {4, 8.5, 13, 17.5}, 12},
        {"centred along the bottom, three times 4.5 s apart, held 6 s", Burned::centredAt300, {4, 8.5, 13}, 6},
        {"centred along the bottom, three times 6 s apart, held 6 s", Burned::centredAt300, {4, 10, 16}, 6},
        // A derivation worked through a step at a time.
        {"along the bottom, six times 4 to 6 s apart, held 6 s", Burned::lineAt300, {4, 8.5, 13, 18.5, 22.5, 28}, 6},
        {"centred along the bottom, six times 4 to 6 s apart, held 6 s", Burned::centredAt300, {4, 10, 14, 18.5, 24, 28.5}, 6},
    };
    for (const Case& testCase : cases) {
        QList<Shown> states{{0, first, QStringLiteral("Step one: draw the body")}};
        const QStringList steps{QStringLiteral("Step two: mark every force"),     QStringLiteral("Step three: split them along the axes"),
                                QStringLiteral("Step four: add each direction"), QStringLiteral("Step five: solve for the unknown"),
                                QStringLiteral("Step six: check the units"),     QStringLiteral("Answer: the body stays where it is")};
        for (qsizetype index = 0; index < testCase.changes.size(); ++index)
            states.append({testCase.changes[index], first, steps[index]});
        // The recording ending while the last state holds: the end of the
        // scan settles the line's states.
        const double end = testCase.changes.last() + std::min(testCase.heldSeconds, 6.0);
        EXPECT_EQ(picksPerState(states, testCase.how, end), QList<int>(states.size(), 1)) << testCase.name << ", the recording ending at " << end << " s";
        const double nextSlide = testCase.changes.last() + testCase.heldSeconds;
        states.append({nextSlide, next, QString()});
        EXPECT_EQ(picksPerState(states, testCase.how, nextSlide + 6), QList<int>(states.size(), 1)) << testCase.name;
    }
}

// Captions that change every 2 to 6 s, over slides that change every 5 to
// 10 s, also pausing for ten seconds on a slide: no screenshot of their own;
// a box that comes some seconds after each slide is the slide's.
TEST(SceneChangeScannerTest, CaptionsAreNoSlidesWhileTheyBehaveAsCaptions)
{
    auto timeline = [](const QList<double>& slides, const QList<double>& captions) {
        QList<double> times = slides + captions;
        std::sort(times.begin(), times.end());
        times.erase(std::unique(times.begin(), times.end()), times.end());
        QList<Shown> states;
        for (const double time : times) {
            const auto slide = std::count_if(slides.begin(), slides.end(), [&](double start) { return start <= time; }) - 1;
            const auto caption = std::count_if(captions.begin(), captions.end(), [&](double start) { return start <= time; }) - 1;
            states.append({time, QStringLiteral("Topic %1").arg(slide + 1), caption < 0 ? QString() : spoken[caption % spoken.size()]});
        }
        return states;
    };
    // The picks of each slide, from the picks of each state.
    auto perSlide = [](const QList<Shown>& states, const QList<int>& counts) {
        QList<int> result;
        for (qsizetype index = 0; index < states.size(); ++index) {
            if (index == 0 || states[index].title != states[index - 1].title)
                result.append(0);
            result.last() += counts[index];
        }
        return result;
    };
    struct Case
    {
        const char* name;
        QList<double> slides;
        QList<double> captions;
        double endSeconds;
    };
    const Case cases[] = {
        {"every 2 s", {0, 12}, {0, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21}, 23},
        {"every 2 to 6 s over slides of 5 to 10 s", {0, 7, 12, 20, 26, 35}, {0, 5, 10, 14.5, 19, 25, 30.5, 36, 40}, 42},
        {"pausing ten seconds on a slide", {0, 22}, {0, 2, 4, 6, 8, 20, 22, 24, 26}, 28},
    };
    for (const Case& testCase : cases) {
        const QList<Shown> states = timeline(testCase.slides, testCase.captions);
        EXPECT_EQ(perSlide(states, picksPerState(states, Burned::captionBox, testCase.endSeconds)), QList<int>(testCase.slides.size(), 1)) << testCase.name;
    }

    // A box shown four seconds after each slide comes: two states each.
    QList<Shown> boxes;
    for (int slide = 0; slide < 3; ++slide) {
        boxes.append({slide * 9.0, QStringLiteral("Topic %1").arg(slide + 1), QString()});
        boxes.append({slide * 9.0 + 4, QStringLiteral("Topic %1").arg(slide + 1), spoken[slide]});
    }
    EXPECT_EQ(picksPerState(boxes, Burned::captionBox, 27), QList<int>(6, 1));
}

// Slides that dissolve into each other under captions that run on their
// own, each dissolve showing in two samples: one pick per slide, as when
// they cut.
TEST(SceneChangeScannerTest, ASlideDissolvingUnderCaptionsIsOneSlideChange)
{
    const QList<ScanPictures::Slide> slides{
        ScanPictures::slide({QStringLiteral("Rivers"), QStringLiteral("Water shapes the land"), QStringLiteral("Valleys form over time")}),
        ScanPictures::slide({QStringLiteral("Meanders"), QStringLiteral("Bends move down the valley"), QStringLiteral("Sand settles inside them")}),
        ScanPictures::slide({QStringLiteral("Deltas"), QStringLiteral("Mud builds up at the coast"), QStringLiteral("Some grow every year")}),
    };
    const QList<double> slideStarts{0, 13.25, 25.75};
    const QList<double> captionStarts{0, 4, 7, 11.5, 15, 17.5, 21.5, 24.5, 29, 32.5, 35};
    constexpr double endSeconds = 39;
    // The picture while a slide dissolves into the next (the share of the
    // next one), the caption over both.
    auto shown = [&](qsizetype slide, double share, const QString& caption) {
        QImage image = slides[slide].picture.copy();
        if (share > 0) {
            QPainter painter(&image);
            painter.setOpacity(share);
            painter.drawImage(0, 0, slides[slide + 1].picture);
        }
        drawCaptionBox(image, caption);
        return image;
    };
    for (const double dissolveSeconds : {1.0, 0.0}) {
        const QList<double> picks = scan(endSeconds, [&](double time) {
            const auto caption = std::count_if(captionStarts.begin(), captionStarts.end(), [&](double start) { return start <= time; }) - 1;
            qsizetype slide = 0;
            double share = 0;
            for (qsizetype next = 1; next < slideStarts.size(); ++next) {
                if (time >= slideStarts[next] + dissolveSeconds / 2)
                    slide = next;
                else if (time > slideStarts[next] - dissolveSeconds / 2)
                    share = (time - (slideStarts[next] - dissolveSeconds / 2)) / dissolveSeconds;
            }
            return Frame{shown(slide, share, spoken[caption % spoken.size()]), slides[share > 0.5 ? slide + 1 : slide].lines};
        });
        QList<int> perSlide;
        for (qsizetype index = 0; index < slideStarts.size(); ++index) {
            const double end = index + 1 < slideStarts.size() ? slideStarts[index + 1] : endSeconds + 1;
            perSlide.append(int(std::count_if(picks.begin(), picks.end(), [&](double pick) { return pick >= slideStarts[index] && pick < end; })));
        }
        EXPECT_EQ(perSlide, QList<int>(slides.size(), 1)) << (dissolveSeconds > 0 ? "dissolving" : "cut") << "; picks " << testing::PrintToString(picks);
    }
}

TEST(SceneChangeScannerTest, UndecodableSamplesAreCountedAndChangeNothing)
{
    Feed allLost(1.5);
    for (int index = 0; index < 4; ++index)
        allLost.addUndecodable();
    EXPECT_TRUE(allLost.picks().isEmpty());
    EXPECT_EQ(allLost.scanner().undecodableCount(), 4);
    const QStringList lines = allLost.scanner().closingLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("[screenshots] Phase 1 complete: 4 frames sampled, 4 nil (undecodable), 0 timestamps selected, 0 text-slide frames detected"));
    EXPECT_TRUE(lines[1].startsWith(QString::fromUtf8("[screenshots] \u26a0\ufe0f  ALL 4 frames were nil \u2014 codec is likely"))) << lines[1].toStdString();

    // An undecodable sample between two equal pictures keeps them stable.
    Feed gap(10);
    gap.add(0, pictureFrame(picture(1)));
    gap.add(0.5, pictureFrame(picture(2)));
    gap.addUndecodable();
    gap.add(1.5, pictureFrame(picture(2)));
    EXPECT_EQ(gap.picks(), (QList<double>{0.25, 1.75}));

    // Nothing picked while decodable: the static-content line.
    Feed none(1);
    none.add(0, textFrame(ScanPictures::slide(membranes)));
    ASSERT_EQ(none.scanner().closingLines().size(), 2);
    EXPECT_EQ(none.scanner().closingLines()[1], QString::fromUtf8("[screenshots] Phase 1 found no scene changes \u2014 video content may be static"));
}

// Captions in a box changing every 3 s for an hour, over text slides that
// change every 40 s or over one slide, and slower captions, every 5 s, over
// one slide: what the scan holds besides its picks is as much after an
// hour as after five minutes, and each slide gets its one pick.
TEST(SceneChangeScannerTest, WhatTheScanHoldsDoesNotGrowWithTheRecording)
{
    constexpr double hourSeconds = 3600;
    constexpr double fiveMinutesSeconds = 300;
    // Slow captions are a stream only after more changes, which are held
    // until then.
    struct Case
    {
        double slideSeconds;
        int captionSeconds;
        int mostHeld;
    };
    for (const auto [slideSeconds, captionSeconds, mostHeld] : {Case{40, 3, 10}, Case{hourSeconds, 3, 10}, Case{hourSeconds, 5, 16}}) {
        SCOPED_TRACE((slideSeconds == hourSeconds ? "one slide" : "a slide every 40 s") + std::string(", a caption every ")
                     + std::to_string(captionSeconds) + " s");
        // The pictures shown, made once each.
        std::map<std::pair<int, int>, std::pair<Frame, std::vector<uint8_t>>> shown;
        auto shownAt = [&](double time) -> const std::pair<Frame, std::vector<uint8_t>>& {
            const int slide = int(time / slideSeconds);
            const int caption = int(time / captionSeconds) % int(spoken.size());
            auto found = shown.find({slide, caption});
            if (found == shown.end()) {
                // Words of the slide's own, as a lecture's slides have.
                static const char* const vocabulary[] = {
                    "energy", "matrix",  "protein", "network", "theorem", "velocity", "enzyme",   "gradient", "lattice", "market",
                    "circuit", "genome", "tensor",  "orbit",   "catalyst", "syntax",  "inflation", "neuron",  "membrane", "polymer",
                    "entropy", "vector", "quantum", "isotope", "climate", "ecology",  "sequence", "integral", "function", "pressure",
                    "voltage", "magnet", "crystal", "algebra", "language", "history", "culture",  "archive",  "compiler", "database"};
                auto word = [&](int index) { return QString::fromLatin1(vocabulary[index % int(std::size(vocabulary))]); };
                QStringList lines{QStringLiteral("Part %1").arg(slide + 1)};
                for (int line = 0; line < 3; ++line)
                    lines.append(QStringLiteral("%1 %2 %3").arg(word(slide * 9 + line * 3), word(slide * 7 + line * 5 + 1), word(slide * 13 + line + 2)));
                ScanPictures::Slide picture = ScanPictures::slide(lines);
                drawCaptionBox(picture.picture, spoken[caption]);
                Frame frame = textFrame(picture);
                std::vector<uint8_t> rendering = ScanPictures::rendering(frame.picture);
                // Only the pictures of the slide shown now are needed again.
                std::erase_if(shown, [&](const auto& entry) { return entry.first.first != slide; });
                found = shown.emplace(std::pair{slide, caption}, std::pair{std::move(frame), std::move(rendering)}).first;
            }
            return found->second;
        };
        Feed feed(hourSeconds);
        int mostInFiveMinutes = 0;
        int most = 0;
        for (double time = 0; time <= hourSeconds; time += 0.5) {
            const auto& [frame, rendering] = shownAt(time);
            feed.add(time, frame, rendering);
            most = std::max(most, feed.scanner().heldRenderingCount());
            if (time <= fiveMinutesSeconds)
                mostInFiveMinutes = most;
        }
        EXPECT_EQ(most, mostInFiveMinutes);
        EXPECT_LE(most, mostHeld);
        EXPECT_EQ(feed.picks().size(), qsizetype(std::ceil(hourSeconds / slideSeconds)));
    }
}
