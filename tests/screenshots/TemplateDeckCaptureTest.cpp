/*
 * Builds slide-deck videos from slides drawn with QPainter, joined by ffmpeg and optionally
 * overlaid with a moving arrow or a walking person, then checks that screenshot capture takes one
 * screenshot per slide inside that slide's own time. Each Deck parameter goes through makeDeck,
 * which saves one PNG per slide and runs ffmpeg to produce deck.mp4. The test lays the slides'
 * durations end to end as SlideSpans and marks slides that repeat an earlier one. It then hands
 * video, spans and the base fixture's tools to expectOneScreenshotPerSlide.
 */
#include "DeckCaptureCheck.h"
#include "MediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

using namespace vellumark;
using vellumark::test::DeckCaptureTest;
using vellumark::test::MediaFixtures;
using vellumark::test::SlideSpan;
using vellumark::test::expectOneScreenshotPerSlide;

namespace {

// Every slide still uses this 1280×720 size; the overlay formulas in makeDeck keep the 36 px arrow
// inside it (x 40–1220, y 40–660).
const QSize frameSize(1280, 720);

// One slide of the deck's template: white, a black title, dark lines and a
// grey footer that is the same on every slide (no slide number).
QImage templateSlide(const QString& title, const QStringList& lines)
{
    // RGB32 has no alpha, so each saved slide is fully opaque.
    QImage image(frameSize, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(52);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(80, 130, title);
    font.setBold(false);
    font.setPixelSize(38);
    painter.setFont(font);
    painter.setPen(QColor(30, 30, 30));
    // Body baselines start 70 px apart: three lines land at 250, 320 and 390.
    int y = 250;
    for (const QString& line : lines) {
        painter.drawText(80, y, line);
        y += 70;
    }
    font.setPixelSize(24);
    painter.setFont(font);
    painter.setPen(QColor(128, 128, 128));
    // The footer never changes, so only title and body tell slides apart.
    painter.drawText(80, 690, QStringLiteral("Biology 101 - Faculty of Science"));
    return image;
}

// A pointer arrow of 36 × 36 pixels, black with a white rim, on a
// transparent ground.
QImage pointerArrow()
{
    // ARGB32 filled transparent, so only the arrow itself covers the slide where it is overlaid.
    QImage image(36, 36, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath arrow;
    // All points lie between 2 and 34, so the 2 px white rim stays inside the 36 px image.
    arrow.moveTo(2, 2);
    arrow.lineTo(2, 32);
    arrow.lineTo(11, 24);
    arrow.lineTo(18, 34);
    arrow.lineTo(23, 31);
    arrow.lineTo(16, 21);
    arrow.lineTo(28, 20);
    arrow.closeSubpath();
    painter.setPen(QPen(Qt::white, 2));
    painter.setBrush(Qt::black);
    painter.drawPath(arrow);
    return image;
}

// A standing person's outline: head and body, 240 × 560 pixels.
QImage personBlock()
{
    QImage image(240, 560, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(70, 80, 110));
    // The head is centred (70 + 50 = 120, half of 240); the body starts 10 px below it and runs to
    // the bottom edge at 560.
    painter.drawEllipse(70, 0, 100, 120);
    painter.drawRoundedRect(0, 130, 240, 430, 40, 40);
    return image;
}

// Chooses which extra input and overlay filter makeDeck adds after the joined slides.
enum class Overlay { none, movingArrow, walkingPerson };

struct Slide
{
    QString title;
    QStringList lines;
    // How long the slide is held in the video; the test also uses it as the length of that slide's
    // span.
    double seconds;
};

struct Deck
{
    // Printed by PrintTo and turned into the test case's name.
    const char* name;
    QList<Slide> slides;
    Overlay overlay = Overlay::none;
    // Encoder settings after the picture is made.
    QStringList encoding{"-c:v", "libx264", "-preset", "veryfast"};
};

const QString titleOfLineDeck = QStringLiteral("How a living cell works");
const QStringList bodyLines{
    QStringLiteral("Mitochondria release energy from glucose"),  QStringLiteral("Ribosomes assemble proteins from amino acids"),
    QStringLiteral("The nucleus stores genetic instructions"),   QStringLiteral("Chloroplasts capture light for photosynthesis"),
    QStringLiteral("Lysosomes digest worn out organelles"),      QStringLiteral("The membrane controls what enters"),
    QStringLiteral("Vesicles carry cargo between compartments"), QStringLiteral("Microtubules guide dividing chromosomes"),
    QStringLiteral("Enzymes speed up chemical reactions"),       QStringLiteral("Vacuoles hold water and pigments"),
};
const QStringList titles{
    QStringLiteral("Photosynthesis"),    QStringLiteral("Cellular respiration"), QStringLiteral("Protein synthesis"),
    QStringLiteral("Cell division"),     QStringLiteral("Membrane transport"),   QStringLiteral("Gene expression"),
    QStringLiteral("Enzyme kinetics"),   QStringLiteral("Signal transduction"),  QStringLiteral("Immune response"),
    QStringLiteral("Nerve impulses"),
};
// Only six sentences, so titleAndSentence can use just the first six titles.
const QStringList sentences{
    QStringLiteral("Plants turn sunlight into stored sugar"),   QStringLiteral("Cells burn fuel with oxygen to gain energy"),
    QStringLiteral("Ribosomes read messages to build chains"), QStringLiteral("Chromosomes are copied and then separated"),
    QStringLiteral("Pumps move ions against their gradient"),  QStringLiteral("Switches decide which genes are active"),
};

// Ten slides that differ only in their second line.
QList<Slide> lineDeck(double seconds)
{
    QList<Slide> slides;
    for (const QString& line : bodyLines)
        slides.append({titleOfLineDeck, {QStringLiteral("Each part of the cell has a job"), line, QStringLiteral("Structure follows function")}, seconds});
    return slides;
}

// Ten 6 s slides with the same two body lines; only the titles differ.
QList<Slide> titleDeck()
{
    QList<Slide> slides;
    for (const QString& title : titles)
        slides.append({title, {QStringLiteral("Read chapter four before the session"), QStringLiteral("Bring questions to the tutorial")}, 6});
    return slides;
}

// Pairs titles[index] with sentences[index]; index must be below six.
Slide titleAndSentence(int index)
{
    return {titles[index], {sentences[index]}, 6};
}

QList<Slide> titleAndSentenceDeck()
{
    QList<Slide> slides;
    for (int index = 0; index < int(sentences.size()); ++index)
        slides.append(titleAndSentence(index));
    return slides;
}

QList<Slide> returningDeck()
{
    QList<Slide> slides;
    // The fourth and sixth slides repeat slides 0 and 1, so returnsEarlierSlide marks them and no
    // new screenshot is expected for them.
    for (int index : {0, 1, 2, 0, 3, 1, 4})
        slides.append(titleAndSentence(index));
    return slides;
}

// The same slide three times, a bullet more at each step.
QList<Slide> buildDeck()
{
    const QStringList bullets{QStringLiteral("Prophase condenses the chromosomes"), QStringLiteral("Metaphase lines them up in the middle"),
                              QStringLiteral("Anaphase pulls the sister copies apart")};
    QList<Slide> slides;
    for (int step = 1; step <= 3; ++step)
        slides.append({QStringLiteral("Stages of mitosis"), bullets.mid(0, step), 6});
    return slides;
}

// The person stands beside the slide's text: at one place for a while,
// walks, stands at another, and so on.
Slide personSlide()
{
    // A single 30 s slide, long enough to hold both walks of the overlay (8–10 s and 19–21 s).
    return {QStringLiteral("Marine ecology"), {QStringLiteral("Coral reefs shelter"), QStringLiteral("a quarter of sea life")}, 30};
}

// Lets gtest print a Deck parameter as its name instead of raw bytes.
void PrintTo(const Deck& deck, std::ostream* stream)
{
    *stream << deck.name;
}

// Slides become ffmpeg inputs 0 to n−1 in order and the overlay image becomes input n; returns the
// path of deck.mp4 in folder.
QString makeDeck(const QString& folder, const Deck& deck)
{
    QStringList arguments;
    QString chain;
    for (qsizetype index = 0; index < deck.slides.size(); ++index) {
        const Slide& slide = deck.slides[index];
        const QString still = folder + QStringLiteral("/slide%1.png").arg(index);
        EXPECT_TRUE(templateSlide(slide.title, slide.lines).save(still));
        // -loop 1 repeats the still, and -t cuts that input to the slide's seconds at 25 frames
        // per second.
        arguments << "-loop" << "1" << "-framerate" << "25" << "-t" << QString::number(slide.seconds) << "-i" << still;
        chain += QStringLiteral("[%1:v]").arg(index);
    }
    // For three slides the chain reads "[0:v][1:v][2:v]concat=n=3:v=1:a=0", joining the pictures
    // in order with no sound.
    chain += QStringLiteral("concat=n=%1:v=1:a=0").arg(deck.slides.size());
    const int overlayInput = int(deck.slides.size());
    switch (deck.overlay) {
    case Overlay::none:
        chain += QStringLiteral(",format=yuv420p[v]");
        break;
    case Overlay::movingArrow: {
        // 96 px/s across and 72 px/s down: 120 px/s along its path,
        // bouncing off the edges of the slide.
        const QString arrow = folder + QStringLiteral("/arrow.png");
        EXPECT_TRUE(pointerArrow().save(arrow));
        arguments << "-loop" << "1" << "-framerate" << "25" << "-i" << arrow;
        // abs(mod(96*t,2360)-1180) sweeps 1180→0→1180 and repeats, so x bounces between 40 and
        // 1220; y does the same between 40 and 660. shortest=1 ends the output with the slides,
        // since the looped arrow never ends.
        chain += QStringLiteral("[slides];[slides][%1:v]overlay=x='40+abs(mod(96*t,2360)-1180)':y='40+abs(mod(72*t,1240)-620)':shortest=1,"
                                "format=yuv420p[v]")
                     .arg(overlayInput);
        break;
    }
    case Overlay::walkingPerson: {
        // Stands at x = 720 until 8 s, walks to 880 (8-10 s), stands until
        // 19 s, walks to 1020 (19-21 s) and stands there.
        const QString person = folder + QStringLiteral("/person.png");
        EXPECT_TRUE(personBlock().save(person));
        arguments << "-loop" << "1" << "-framerate" << "25" << "-i" << person;
        // At t = 10 the first walk reaches 720 + 80·2 = 880, and at t = 21 the second reaches 880
        // + 70·2 = 1020, so each piece joins the next without a jump.
        chain += QStringLiteral("[slides];[slides][%1:v]overlay=x='if(lt(t,8),720,if(lt(t,10),720+80*(t-8),if(lt(t,19),880,if(lt(t,21),880+70*(t-19),"
                                "1020))))':y=110:shortest=1,format=yuv420p[v]")
                     .arg(overlayInput);
        break;
    }
    }
    // Maps only the filter graph's [v] output, so the video has no sound.
    arguments << "-filter_complex" << chain << "-map" << "[v]";
    const QString path = folder + QStringLiteral("/deck.mp4");
    // The deck's encoder settings go between the mapped stream and the output path; the crf 35
    // case swaps the preset for a lower quality.
    EXPECT_TRUE(MediaFixtures::runFFmpeg(arguments + deck.encoding + QStringList{path}));
    return path;
}

// Gets its sandbox (m_sandbox) and tools (m_tools) from DeckCaptureTest<Deck>.
class TemplateDeckCaptureTest : public DeckCaptureTest<Deck>
{
};

// A slide that was shown before gets no second screenshot.
bool returnsEarlierSlide(const QList<Slide>& slides, qsizetype index)
{
    // Compares title and lines only, so a repeat with a different duration still counts as shown
    // before.
    for (qsizetype earlier = 0; earlier < index; ++earlier) {
        if (slides[earlier].title == slides[index].title && slides[earlier].lines == slides[index].lines)
            return true;
    }
    return false;
}

} // namespace

TEST_P(TemplateDeckCaptureTest, EverySlideGetsOneScreenshotWithinItsOwnTimeOnEveryRun)
{
    const Deck& deck = GetParam();
    const QString video = makeDeck(m_sandbox.root(), deck);
    QList<SlideSpan> spans;
    // Spans are laid end to end: 6 s slides give 0–6, 6–12, 12–18 and so on.
    double start = 0;
    for (qsizetype index = 0; index < deck.slides.size(); ++index) {
        const double end = start + deck.slides[index].seconds;
        // The third field is true for a slide shown before.
        spans.append({start, end, returnsEarlierSlide(deck.slides, index)});
        start = end;
    }
    expectOneScreenshotPerSlide(video, spans, *m_tools);
}

// Each Deck runs the test once; the lambda turns the deck's name into the case name.
INSTANTIATE_TEST_SUITE_P(
    Decks, TemplateDeckCaptureTest,
    ::testing::Values(Deck{"body line, 6 s slides", lineDeck(6)}, Deck{"body line, 3 s slides", lineDeck(3)},
                      Deck{"title, 6 s slides", titleDeck()}, Deck{"title and sentence", titleAndSentenceDeck()},
                      Deck{"returning slides", returningDeck()},
                      Deck{"body line, moving arrow, crf 35", lineDeck(6), Overlay::movingArrow, {"-c:v", "libx264", "-crf", "35"}},
                      Deck{"walking person", {personSlide()}, Overlay::walkingPerson},
                      // Each step of a build shows words the step before
                      // did not: it gets a screenshot of its own.
                      Deck{"three-step build", buildDeck()}),
    [](const ::testing::TestParamInfo<Deck>& info) { return vellumark::test::deckCaseName(info.param.name); });
