#pragma once

#include "DeckCaptureCheck.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

namespace vellumark::test {

// Lecture videos of several kinds, made at test time: slides painted with
// Qt, put together, moved about and filmed with ffmpeg's filters.

// How the slides of a deck look.
struct SlideLook
{
    QString family = QStringLiteral("DejaVu Sans");
    QColor ground = QColor(250, 250, 246);
    QColor titleInk = QColor(20, 24, 40);
    QColor ink = QColor(35, 35, 40);
    int titlePixels = 30;
    int linePixels = 19;
    bool boldTitle = true;
};

// One slide of a deck: its picture and how long it shows. A slide that
// repeats an earlier one expects no screenshot of its own.
struct DeckSlide
{
    QImage picture;
    double seconds = 3;
    bool repeatsEarlier = false;
};

// Something that runs over the slides: the ffmpeg input that makes it, where
// it goes (ffmpeg expressions of t) and when it shows.
struct DeckOverlay
{
    QStringList input;
    QString x;
    QString y;
    double fromSeconds = 0;
    double toSeconds = 1e9;
    // The input is one picture, shown throughout: converted once, not at
    // every frame.
    bool onePicture = false;
    // ffmpeg filters applied to the overlay's frames before they are laid
    // over the slides (a crop that moves: a page scrolled).
    QString filters = {};
};

struct DeckRecipe
{
    const char* name;
    std::function<QList<DeckSlide>()> slides;
    // Made in the folder the video is made in.
    std::function<QList<DeckOverlay>(const QString& folder)> overlays = {};
    // ffmpeg filters applied to the whole picture last (a camera filming a
    // projection), with "in" as the frame number.
    QString camera = {};
    // Where the slides show, when not one after the other as the slides
    // list them (a page that is scrolled).
    QList<SlideSpan> spans = {};
    int framesPerSecond = 10;
    // Each slide fades into the next over this long, the fade centred on
    // the change (0: a cut).
    double fadeSeconds = 0;
    QStringList encoding = {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast")};
};

// A deck made into a video: its path (empty when ffmpeg failed; the current
// test has failed then) and the span of each slide.
struct DeckVideo
{
    QString path;
    QList<SlideSpan> spans;
};

class LectureDecks
{
public:
    static constexpr int width = 640;
    static constexpr int height = 360;

    // Makes the deck's video in the folder.
    static DeckVideo makeVideo(const QString& folder, const DeckRecipe& recipe);

    // --- slides ---
    static QImage textSlide(const SlideLook& look, const QString& title, const QStringList& lines);
    // Lines of code in a monospace font, keywords coloured.
    static QImage codeSlide(const SlideLook& look, const QString& title, const QStringList& code);
    // Bars of the given heights (0 to 1) under a title, with a caption.
    static QImage barChart(const SlideLook& look, const QString& title, const QString& caption, const QList<double>& heights);
    // A filled curve through the values (0 to 1) with numbered axes.
    static QImage areaChart(const SlideLook& look, const QString& title, const QList<double>& values);
    // Thin lines through each series' values (0 to 1) over numbered axes.
    static QImage lineChart(const SlideLook& look, const QString& title, const QList<QList<double>>& series);
    // Bars of one colour for the values (0 to 400) on numbered axes, each
    // bar labelled under it (A, B, ...) and its value over it.
    static QImage labelledBarChart(const SlideLook& look, const QString& title, const QList<int>& values);
    // A table of rows (a name and two numbers each) under a title, ruled.
    static QImage table(const SlideLook& look, const QString& title, const QList<QStringList>& rows);
    // Round nodes at the places (in the slide's pixels), each with one
    // letter, and arrows between the nodes of each pair.
    static QImage diagram(const SlideLook& look, const QString& title, const QList<QPoint>& nodes, const QList<std::pair<int, int>>& arrows);

    // --- decks of each kind, with their expected screenshots ---
    // Text slides filmed off a projection (see filmedProjection).
    static DeckRecipe filmedDeck(const char* name, const SlideLook& look, double tremblePixels, double exposureSwing, double lightDrift = 0);
    // A listing of thirteen lines, one line edited from slide to slide.
    static DeckRecipe codeDeck(const char* name, const SlideLook& look);
    // Questions whose answer line appears a few seconds later.
    static DeckRecipe revealDeck(const char* name, const SlideLook& look);
    // Bars that change under the same title and caption.
    static DeckRecipe barChartDeck(const char* name, const SlideLook& look);
    // Line charts that gain a series at a time under the same title.
    static DeckRecipe lineChartDeck(const char* name, const SlideLook& look);
    // Diagrams that gain nodes and arrows (two, four, six) under the same
    // title; the camera filter scales the picture (a wider video).
    static DeckRecipe diagramDeck(const char* name, const SlideLook& look, const QString& camera = {});
    // A listing in which one or two characters change from slide to slide
    // (an operator, a digit), then lines are added.
    static DeckRecipe smallEditDeck(const char* name, const SlideLook& look);
    // A slide built up a bullet of one to three words at a time.
    static DeckRecipe buildStepsDeck(const char* name, const SlideLook& look);
    // A curve that changes under a one-word title and numbered axes.
    static DeckRecipe areaChartDeck(const char* name, const SlideLook& look);
    // Changes that look like things moving over the slide but are new
    // slides: one-colour bar charts redrawn with new data on the same axes
    // and title; with `reordered`, the same bars moved to other places.
    static DeckRecipe redrawnChartDeck(const char* name, const SlideLook& look, bool reordered);
    // A table whose rows change places (sorted by another column).
    static DeckRecipe swappedRowsDeck(const char* name, const SlideLook& look);
    // Text slides of one template, each pushed in from the right over the
    // one before in the given time.
    static DeckRecipe slideInDeck(const char* name, const SlideLook& look, double slideSeconds);
    // Slides, some with an animation running in a part of them.
    static DeckRecipe animationDeck(const char* name, const SlideLook& look);
    // Slides of one template with a speaker's inset in a corner throughout.
    static DeckRecipe insetDeck(const char* name, const SlideLook& look);
    // A long page of text scrolled three times by most of a screen.
    static DeckRecipe scrolledPageDeck(const char* name, const SlideLook& look);
    // One slide, a presenter walking in front of its text, standing, and
    // walking on.
    static DeckRecipe presenterDeck(const char* name, const SlideLook& look);

    // --- overlays ---
    // A picture shown throughout at the top left, saved in the folder under
    // the name.
    static DeckOverlay still(const QString& folder, const QString& name, const QImage& picture);
    // A person in a striped jumper, 120 × 280 pixels, on a transparent
    // ground.
    static QImage personPicture();
    // A camera on a tripod filming a projected picture: keystone, vignette,
    // sensor noise, the tripod's tremble (amplitude in pixels) and the
    // exposure swinging by the given share; with a light drift, the light is
    // uneven, its bright spot wanders and the exposure drifts by that share
    // over tens of seconds.
    static QString filmedProjection(double tremblePixels, double exposureSwing, double lightDrift = 0);
    // Pictures that keep moving: drawn loops (a turning wheel, a bouncing
    // ball, a speaker's head) and a cellular automaton.
    enum class Animation { wheel, ball, speaker, automaton };
    static DeckOverlay animation(const QString& folder, Animation kind, QSize size, QPoint place, double fromSeconds, double toSeconds);
};

} // namespace vellumark::test
