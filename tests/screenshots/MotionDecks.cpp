/*
 * Builds DeckRecipe values for synthetic lecture videos in which pointers move, captions change,
 * text is typed, the picture zooms, camera shots cut in, a presenter walks by or a whiteboard
 * fills. Each MotionDecks function fills a recipe with a callback that returns the pictures and
 * their durations. Some also set an overlays callback that saves pictures into a folder and moves
 * them with time expressions built by pathExpression, and some set a camera filter string. Most
 * set spans, the stretches of time in which each settled state lies. Unnamed-namespace helpers
 * draw the pointer pictures, burned-in captions, editor, terminal and whiteboard frames, and
 * statesFinishedAt turns the times at which states are finished into spans. The expressions use t
 * for seconds; the zoom's use in for frame numbers.
 */
#include "MotionDecks.h"

#include "DrawnPictures.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

#include <algorithm>

#include <cmath>
#include <limits>
#include <random>
#include <utility>

namespace vellumark::test {

namespace {

// Always three decimals and never exponent notation, so 2.5 becomes "2.500". Every number pasted
// into the filter expressions below goes through here.
QString number(double value)
{
    return QString::number(value, 'f', 3);
}

// A pointer arrow, black with a white rim, its tip at the top left
// (2, 2) of a picture of the given size.
QImage arrowPicture(int pixels)
{
    QImage image(pixels, pixels, QImage::Format_ARGB32);
    // A transparent ground in an ARGB32 picture, so that only the drawn shape covers the slide
    // once it is overlaid.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The arrow is drawn in a 36-unit design scaled to `pixels`, so its tip at design point (2, 2)
    // lands at 2 × pixels / 36. That gives 2 px for 36, about 1.1 for 20, 1.3 for 24 and 0.9 for
    // 16: the hot spots the decks below pass with those sizes.
    painter.scale(pixels / 36.0, pixels / 36.0);
    QPainterPath arrow;
    arrow.moveTo(2, 2);
    arrow.lineTo(2, 32);
    arrow.lineTo(11, 24);
    arrow.lineTo(18, 34);
    arrow.lineTo(23, 31);
    arrow.lineTo(16, 21);
    arrow.lineTo(28, 20);
    arrow.closeSubpath();
    // The pen's width is in design units as well, so the white rim grows and shrinks with the
    // arrow.
    painter.setPen(QPen(Qt::white, 2.5));
    painter.setBrush(Qt::black);
    painter.drawPath(arrow);
    return image;
}

// A pointing hand, white with a black outline, its fingertip at (8, 1).
QImage handPicture()
{
    QImage image(22, 28, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath hand;
    // Finger and palm are two overlapping rounded rectangles; simplified() below merges them into
    // one outline, so no edge is stroked where they overlap.
    hand.addRoundedRect(QRectF(5.5, 1, 5, 14), 2.5, 2.5);
    hand.addRoundedRect(QRectF(3, 11, 16, 15), 4, 4);
    painter.setPen(QPen(Qt::black, 1.5));
    painter.setBrush(Qt::white);
    painter.drawPath(hand.simplified());
    // Two short strokes on the palm mark the folded fingers.
    painter.drawLine(QPointF(11, 13), QPointF(11, 18));
    painter.drawLine(QPointF(15, 13), QPointF(15, 18));
    return image;
}

// A red laser dot with a glow, its centre at (7, 7).
QImage laserPicture()
{
    QImage image(15, 15, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Centred in the 15-pixel picture with half its width as radius. The dot is full red at the
    // centre, still mostly opaque at 0.4 of the radius and transparent at the rim, so it has a
    // soft edge.
    QRadialGradient glow(QPointF(7.5, 7.5), 7.5);
    glow.setColorAt(0, QColor(255, 40, 40, 255));
    glow.setColorAt(0.4, QColor(255, 20, 20, 230));
    glow.setColorAt(1, QColor(255, 0, 0, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(QRectF(0, 0, 15, 15));
    return image;
}

// Where the words of LectureDecks::textSlide lie: on the title and on each
// line, at a few places along them.
QList<QPointF> wordPlaces(const SlideLook& look, int lineCount)
{
    // Three places along the title, then four along each line, so two lines give 3 + 8 = 11
    // places. restingPointerDeck's modular word picks depend on that count.
    QList<QPointF> places;
    for (const double x : {70.0, 150.0, 240.0})
        places.append(QPointF(x, 28 + look.titlePixels * 0.6));
    int y = 28 + look.titlePixels * 2 + look.linePixels;
    for (int line = 0; line < lineCount; ++line, y += look.linePixels * 2) {
        for (const double x : {80.0, 160.0, 250.0, 330.0})
            places.append(QPointF(x, y - look.linePixels * 0.4));
    }
    return places;
}

// A pointer overlay following the path; the picture's hot spot is at
// `hotSpot`.
DeckOverlay pointerOverlay(DeckOverlay overlay, const QList<MotionDecks::Stop>& path, QPointF hotSpot, double fromSeconds, double toSeconds,
                           const QString& trembleX = {}, const QString& trembleY = {})
{
    // The hot spot is subtracted so that the pointing pixel follows the path, not the picture's
    // corner. The tremble strings are appended as they stand, so each must begin with its own
    // sign, as "+1.2*sin(t*23)" does; empty strings add nothing.
    overlay.x = MotionDecks::pathExpression(path, true) + QStringLiteral("-%1").arg(number(hotSpot.x())) + trembleX;
    overlay.y = MotionDecks::pathExpression(path, false) + QStringLiteral("-%1").arg(number(hotSpot.y())) + trembleY;
    // The overlay's time window; callers that pass 0 and 1e9 keep the pointer for the whole deck.
    overlay.fromSeconds = fromSeconds;
    overlay.toSeconds = toSeconds;
    return overlay;
}

// The pointer's picture as an overlay, and the point of it that points: an
// arrow of the size and hot spot given.
std::pair<DeckOverlay, QPointF> pointerPicture(const QString& folder, MotionDecks::Pointer pointer, int arrowSize, QPointF arrowHotSpot)
{
    // The laser case breaks out to the return after the switch, which also covers any value
    // outside the three, so every call returns a picture.
    switch (pointer) {
    case MotionDecks::Pointer::arrow:
        // Only the arrow takes the size and hot spot given. The hand and the laser dot have fixed
        // pictures with hot spots at the fingertip (8, 1) and at the centre (7, 7).
        return {LectureDecks::still(folder, QStringLiteral("arrow"), arrowPicture(arrowSize)), arrowHotSpot};
    case MotionDecks::Pointer::hand:
        return {LectureDecks::still(folder, QStringLiteral("hand"), handPicture()), QPointF(8, 1)};
    case MotionDecks::Pointer::laser:
        break;
    }
    return {LectureDecks::still(folder, QStringLiteral("laser"), laserPicture()), QPointF(7, 7)};
}

// Sets the painter to write in the look's line font and ink; returns the
// font.
QFont writeLines(QPainter& painter, const SlideLook& look)
{
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font(look.family);
    font.setPixelSize(look.linePixels);
    painter.setFont(font);
    // Callers draw extra lines after LectureDecks::textSlide with this font and ink, and measure
    // text with the returned font.
    painter.setPen(look.ink);
    return font;
}

// Spans that start where each state is finished and end where the next one
// is: a screenshot of a state, or one taken while the next is being made,
// lands in its span.
QList<SlideSpan> statesFinishedAt(const QList<double>& finishedSeconds, double endSeconds)
{
    // For finished times {0, 12.3, 20.1} and end 30 the spans are [0, 12.3], [12.3, 20.1] and
    // [20.1, 30]. An empty list gives no spans.
    QList<SlideSpan> spans;
    for (qsizetype index = 0; index < finishedSeconds.size(); ++index) {
        // The first span always starts at 0, whatever the first value, so the state on screen when
        // the video opens covers its start.
        const double start = index == 0 ? 0 : finishedSeconds[index];
        // The last state's span runs to endSeconds.
        const double end = index + 1 < finishedSeconds.size() ? finishedSeconds[index + 1] : endSeconds;
        spans.append({start, end});
    }
    return spans;
}

} // namespace

// Makes a piecewise expression in t for one coordinate of a moving overlay. Before the first stop
// the overlay sits at the first place, between two stops it eases from one place to the next, and
// from the last stop on it holds the last place. Callers make one expression for x and one for y.
QString MotionDecks::pathExpression(const QList<Stop>& stops, bool alongX)
{
    // Picks the axis, so the same code serves both calls made for one path.
    auto coordinate = [alongX](const Stop& stop) { return alongX ? stop.place.x() : stop.place.y(); };
    // With no stops the coordinate is pinned at zero.
    if (stops.isEmpty())
        return QStringLiteral("0");
    // if(lt(t,T1),segment 0,if(lt(t,T2),segment 1,...,last place))
    QString expression = number(coordinate(stops.last()));
    // A single stop skips the loop and gives its constant place.
    for (qsizetype index = stops.size() - 2; index >= 0; --index) {
        const Stop& from = stops[index];
        const Stop& to = stops[index + 1];
        const double a = coordinate(from);
        const double b = coordinate(to);
        QString segment;
        // A segment that does not move, or whose end time is not after its start, stays at its
        // start place until the next stop's time and then jumps. Otherwise st(0,…) stores the
        // progress, clipped to 0..1, in variable 0, and ld(0)² × (3 − 2 ld(0)) eases it. A quarter
        // of the way through the time the place has moved 0.156 of the distance, and halfway
        // through it has moved half.
        if (a == b || to.seconds <= from.seconds) {
            segment = number(a);
        } else {
            // Eased: starts and ends slowly, as a hand moves a mouse.
            segment = QStringLiteral("(%1+%2*(st(0,clip((t-%3)/%4,0,1));ld(0)*ld(0)*(3-2*ld(0))))")
                          .arg(number(a), number(b - a), number(from.seconds), number(to.seconds - from.seconds));
        }
        // lt(t, arrival) keeps the segment until the stop is reached. Because the progress is
        // clipped at zero, the first segment also holds its start place for any t before the first
        // stop.
        expression = QStringLiteral("if(lt(t,%1),%2,%3)").arg(number(to.seconds), segment, expression);
    }
    return expression;
}

// Alternates rests and glides from fromSeconds on, each glide ending at a target or at a random
// place.
QList<MotionDecks::Stop> MotionDecks::wanderingPath(double fromSeconds, double toSeconds, QSize area, const QList<QPointF>& targets, int seed)
{
    // The seed goes through a fixed multiply-add into a deterministic generator, so a given seed
    // always gives the same path. A deck therefore draws the same way on every run, while
    // different seeds keep the paths within one deck apart.
    std::mt19937 random(uint32_t(seed) * 7919u + 17u);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Random places lie within 10 % to 90 % of the width and 15 % to 90 % of the height, away from
    // the edges and the top band.
    auto anywhere = [&] { return QPointF(area.width() * (0.1 + 0.8 * unit(random)), area.height() * (0.15 + 0.75 * unit(random))); };
    auto next = [&] {
        // When there are targets, three draws in four go to one of them; otherwise a random place
        // is drawn.
        if (!targets.isEmpty() && unit(random) < 0.75)
            return targets[qsizetype(unit(random) * double(targets.size())) % targets.size()];
        return anywhere();
    };
    QList<Stop> stops;
    double time = fromSeconds;
    QPointF place = next();
    stops.append({time, place});
    while (time < toSeconds) {
        // Rests, then glides to the next place.
        time += 1.5 + unit(random);
        // A second stop at the same place ends the rest, so the segment before it is constant.
        stops.append({time, place});
        // The glide then takes 0.6 to 1.2 s. The loop only checks time at the start of a round, so
        // the last glide may end up to 3.7 s (2.5 + 1.2) after toSeconds; the overlay's window
        // bounds what is seen.
        time += 0.6 + 0.6 * unit(random);
        place = next();
        stops.append({time, place});
    }
    return stops;
}

DeckRecipe MotionDecks::screenRecording(const char* name)
{
    static const QSize screen(1280, 720);
    // A 70-pixel toolbar above the page; each scroll moves the page by 600 pixels; five scrolls 7
    // s apart in a 45-second recording.
    constexpr int toolbarPixels = 70;
    constexpr int viewStep = 600;
    static const QList<double> scrolls{10, 17, 24, 31, 38};
    constexpr double endSeconds = 45;
    // One white ground for the whole 45 s: everything seen comes from the overlays.
    DeckRecipe recipe{name, [] {
                          QImage ground(screen, QImage::Format_RGB32);
                          ground.fill(Qt::white);
                          return QList<DeckSlide>{{ground, endSeconds}};
                      }};
    // 25 frames a second.
    recipe.framesPerSecond = 25;
    recipe.overlays = [](const QString& folder) {
        // The page: six views, each a heading, a paragraph and a figure of
        // its own.
        static const char* const headings[] = {"Heat and temperature", "The first law", "Heat engines", "Entropy", "The second law", "Free energy"};
        static const char* const paragraphs[][3] = {
            {"Temperature measures the mean kinetic energy", "of the particles; heat is energy in transit", "between bodies at different temperatures."},
            {"The change of internal energy equals the heat", "added to the system minus the work it does", "on its surroundings: energy is conserved."},
            {"An engine takes heat from a hot reservoir,", "turns part of it into work and rejects", "the rest to a cold reservoir."},
            {"Entropy counts the microscopic arrangements", "compatible with the state we observe;", "it grows in every spontaneous process."},
            {"No cyclic process converts heat entirely", "into work: some of it must always flow", "to a colder body, as Kelvin stated."},
            {"Free energy tells whether a reaction runs", "by itself at constant temperature and", "pressure: it runs when the change is negative."},
        };
        // The page is 70 + 5 × 600 + 720 = 3790 pixels high. After all five scrolls the crop
        // starts 3000 rows down and its 650 rows still lie within the page.
        QImage page(screen.width(), toolbarPixels + viewStep * 5 + screen.height(), QImage::Format_RGB32);
        page.fill(Qt::white);
        QPainter painter(&page);
        painter.setRenderHint(QPainter::Antialiasing);
        // Each view starts 600 pixels below the one before. Figures sit left on even views and
        // right on odd ones, with bars on even views and discs on odd ones. Their sizes come from
        // fixed modular formulas, so the views differ without any randomness.
        for (int view = 0; view < 6; ++view) {
            const int top = view * viewStep;
            QFont font(QStringLiteral("DejaVu Serif"));
            font.setPixelSize(40);
            font.setBold(true);
            painter.setFont(font);
            painter.setPen(QColor(20, 30, 60));
            painter.drawText(90, top + 70, QString::fromLatin1(headings[view]));
            font.setPixelSize(24);
            font.setBold(false);
            painter.setFont(font);
            painter.setPen(QColor(40, 40, 40));
            for (int line = 0; line < 3; ++line)
                painter.drawText(90, top + 150 + line * 40, QString::fromLatin1(paragraphs[view][line]));
            // A figure: bars or discs in the view's colours.
            const QRect figure(90 + (view % 2) * 520, top + 300, 560, 250);
            // The figure's pale ground takes hue 30 + 50 × view.
            painter.fillRect(figure, QColor::fromHsv(30 + view * 50, 25, 245));
            painter.setPen(Qt::NoPen);
            for (int item = 0; item < 5; ++item) {
                painter.setBrush(QColor::fromHsv((view * 50 + item * 40) % 360, 160, 200));
                if (view % 2 == 0)
                    painter.drawRect(figure.left() + 40 + item * 100, figure.bottom() - 40 - ((item * 37 + view * 23) % 160), 60,
                                     40 + ((item * 37 + view * 23) % 160));
                else
                    painter.drawEllipse(QPoint(figure.left() + 70 + item * 105, figure.top() + 60 + ((item * 53 + view * 31) % 130)), 40, 40);
            }
        }
        // The painter is ended before the page is handed to LectureDecks::still.
        painter.end();

        // The browser's toolbar, the same throughout.
        QImage toolbar(screen.width(), toolbarPixels, QImage::Format_RGB32);
        // The toolbar is drawn once and laid over the page, so it stays put while the page scrolls
        // under it.
        toolbar.fill(QColor(222, 225, 230));
        QPainter bar(&toolbar);
        bar.setRenderHint(QPainter::Antialiasing);
        bar.setPen(Qt::NoPen);
        bar.setBrush(Qt::white);
        bar.drawRoundedRect(QRect(160, 36, 900, 26), 13, 13);
        bar.setBrush(QColor(245, 246, 248));
        bar.drawRoundedRect(QRect(10, 4, 260, 28), 6, 6);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(14);
        bar.setFont(font);
        bar.setPen(QColor(50, 50, 50));
        bar.drawText(24, 23, QStringLiteral("Thermodynamics notes"));
        bar.drawText(180, 54, QStringLiteral("https://notes.example.edu/physics/thermodynamics"));
        for (int button = 0; button < 3; ++button)
            bar.drawEllipse(QPoint(30 + button * 40, 49), 9, 9);
        bar.end();

        // Scrolled smoothly by one view in a second at each scroll time.
        QStringList moved;
        // Each scroll adds an eased term rising from 0 to 1 over the second after its time, so the
        // sum counts the scrolls done. At t = 24.5 the first two terms are 1 and the third is 0.5,
        // giving an offset of 2.5 × 600 = 1500 rows.
        for (const double at : scrolls)
            moved.append(QStringLiteral("(st(0,clip(t-%1,0,1));ld(0)*ld(0)*(3-2*ld(0)))").arg(number(at)));
        // The part of the page in the window, cut out at each frame.
        DeckOverlay scrolled = LectureDecks::still(folder, QStringLiteral("page"), page);
        // The scrolled page is laid below the toolbar.
        scrolled.y = QString::number(toolbarPixels);
        // Crops a window as wide as the screen and 650 rows high at x 0, starting 600 × (sum) rows
        // down. The expression is quoted so that its commas stay inside the crop's y argument.
        scrolled.filters = QStringLiteral("crop=%1:%2:0:'%3*(%4)'")
                               .arg(screen.width())
                               .arg(screen.height() - toolbarPixels)
                               .arg(viewStep)
                               .arg(moved.join(QLatin1Char('+')));
        const DeckOverlay fixedBar = LectureDecks::still(folder, QStringLiteral("toolbar"), toolbar);

        // The pointer rests on the words and the figure.
        QList<QPointF> targets;
        // Targets on the heading and paragraph rows of a view in window coordinates, plus three
        // over the figure area. They stay fixed while the page scrolls, so after a scroll the
        // pointer rests on whatever lies there.
        for (const double x : {140.0, 300.0, 480.0, 650.0})
            targets.append({QPointF(x, toolbarPixels + 60), QPointF(x, toolbarPixels + 142), QPointF(x + 20, toolbarPixels + 182),
                            QPointF(x + 40, toolbarPixels + 222)});
        targets.append({QPointF(400, 500), QPointF(900, 560), QPointF(1100, 300)});
        // Seed 1.
        const QList<Stop> path = wanderingPath(0, endSeconds, screen, targets, 1);
        // A 36-pixel arrow with its hot spot at (2, 2), on screen for the whole recording.
        const DeckOverlay pointer = pointerOverlay(LectureDecks::still(folder, QStringLiteral("arrow"), arrowPicture(36)), path, QPointF(2, 2), 0, 1e9);
        return QList<DeckOverlay>{scrolled, fixedBar, pointer};
    };
    // The expected states begin at 0 and half a second after each scroll starts: 10.5, 17.5, 24.5,
    // 31.5 and 38.5. That gives spans [0, 10.5] and [10.5, 17.5] on to [38.5, 45].
    QList<double> starts{0};
    for (const double at : scrolls)
        starts.append(at + 0.5);
    recipe.spans = statesFinishedAt(starts, endSeconds);
    return recipe;
}

DeckRecipe MotionDecks::pointerDeck(const char* name, const SlideLook& look)
{
    // Ten slides of six seconds each, 60 s in all.
    constexpr double seconds = 6;
    DeckRecipe recipe{name, [look] {
                          // Slides of one template, titles shared by pairs.
                          const QList<std::pair<QString, QStringList>> content{
                              {QStringLiteral("Plate tectonics"), {QStringLiteral("The crust is broken into plates"), QStringLiteral("They float on the mantle")}},
                              {QStringLiteral("Plate tectonics"), {QStringLiteral("Plates move a few centimetres"), QStringLiteral("every year")}},
                              {QStringLiteral("Earthquakes"), {QStringLiteral("Stress builds up along faults"), QStringLiteral("and is released at once")}},
                              {QStringLiteral("Earthquakes"), {QStringLiteral("Waves travel through the Earth"), QStringLiteral("at different speeds")}},
                              {QStringLiteral("Volcanoes"), {QStringLiteral("Magma rises where plates part"), QStringLiteral("or where one sinks")}},
                              {QStringLiteral("Volcanoes"), {QStringLiteral("Ash clouds cool the climate"), QStringLiteral("for a year or two")}},
                              {QStringLiteral("Mountains"), {QStringLiteral("Colliding plates fold the crust"), QStringLiteral("into high ranges")}},
                              {QStringLiteral("Mountains"), {QStringLiteral("Erosion wears them down"), QStringLiteral("over millions of years")}},
                              {QStringLiteral("Rocks"), {QStringLiteral("Igneous rocks form from melt"), QStringLiteral("sediments harden in layers")}},
                              {QStringLiteral("Rocks"), {QStringLiteral("Heat and pressure change them"), QStringLiteral("into metamorphic rocks")}},
                          };
                          QList<DeckSlide> slides;
                          for (const auto& [title, lines] : content)
                              slides.append({LectureDecks::textSlide(look, title, lines), seconds});
                          return slides;
                      }};
    recipe.overlays = [look](const QString& folder) {
        // Eleven places, for slides of two lines.
        const QList<QPointF> words = wordPlaces(look, 2);
        const QSize area(LectureDecks::width, LectureDecks::height);
        const DeckOverlay arrow = LectureDecks::still(folder, QStringLiteral("arrow"), arrowPicture(20));
        // The arrow wanders from 6 to 18 s and from 24 to 30 s, the hand from 42 to 54 s, each
        // path seeded apart (2, 3, 4) and bound to its own overlay's window. The 20-pixel arrow
        // takes hot spot (1, 1), about 2 × 20 / 36, and the hand takes its fingertip (8, 1).
        const DeckOverlay hand = LectureDecks::still(folder, QStringLiteral("hand"), handPicture());
        // The arrow over the second and third slides and the fifth, the hand
        // over the eighth and ninth.
        return QList<DeckOverlay>{
            pointerOverlay(arrow, wanderingPath(seconds, 3 * seconds, area, words, 2), QPointF(1, 1), seconds, 3 * seconds),
            pointerOverlay(arrow, wanderingPath(4 * seconds, 5 * seconds, area, words, 3), QPointF(1, 1), 4 * seconds, 5 * seconds),
            pointerOverlay(hand, wanderingPath(7 * seconds, 9 * seconds, area, words, 4), QPointF(8, 1), 7 * seconds, 9 * seconds),
        };
    };
    return recipe;
}

DeckRecipe MotionDecks::laserDeck(const char* name, const SlideLook& look)
{
    // Eight slides of five seconds each.
    constexpr double seconds = 5;
    constexpr int slideCount = 8;
    DeckRecipe recipe{name, [look] {
                          const QStringList titles{QStringLiteral("Optics"),     QStringLiteral("Reflection"), QStringLiteral("Refraction"),
                                                   QStringLiteral("Lenses"),     QStringLiteral("The eye"),    QStringLiteral("Telescopes"),
                                                   QStringLiteral("Diffraction"), QStringLiteral("Polarisation")};
                          const QStringList lines{QStringLiteral("Light travels in straight lines"), QStringLiteral("until it meets a surface"),
                                                  QStringLiteral("Its speed depends on the medium")};
                          QList<DeckSlide> slides;
                          // lines.mid(0, 1 + index % 3) shows one, two and three lines in turn.
                          for (int index = 0; index < slideCount; ++index)
                              slides.append({LectureDecks::textSlide(look, titles[index], lines.mid(0, 1 + index % 3)), seconds});
                          return slides;
                      }};
    recipe.overlays = [look](const QString& folder) {
        // A hand-held laser trembles by a pixel or two.
        const QList<Stop> path = wanderingPath(0, slideCount * seconds, QSize(LectureDecks::width, LectureDecks::height), wordPlaces(look, 3), 5);
        // The tremble adds at most 1.2 + 0.8 = 2 pixels in x and 1.0 + 0.9 = 1.9 in y, with sines
        // at unrelated rates.
        return QList<DeckOverlay>{pointerOverlay(LectureDecks::still(folder, QStringLiteral("laser"), laserPicture()), path, QPointF(7, 7), 0, 1e9,
                                                 QStringLiteral("+1.2*sin(t*23)+0.8*sin(t*37+1)"), QStringLiteral("+1.0*sin(t*19+2)+0.9*sin(t*41)"))};
    };
    return recipe;
}

DeckRecipe MotionDecks::restingPointerDeck(const char* name, const SlideLook& look, Pointer pointer, bool leaves)
{
    constexpr double seconds = 5;
    constexpr int slideCount = 6;
    DeckRecipe recipe{name, [look] {
                          const QStringList titles{QStringLiteral("Sound"),     QStringLiteral("Pitch"),      QStringLiteral("Loudness"),
                                                   QStringLiteral("Resonance"), QStringLiteral("Echoes"),     QStringLiteral("Hearing")};
                          const QStringList lines{QStringLiteral("Waves of pressure in the air"), QStringLiteral("travel at about 340 metres"),
                                                  QStringLiteral("a second at room temperature")};
                          QList<DeckSlide> slides;
                          // lines.mid(index % 2, 2 + index % 2) gives the first two lines on even
                          // slides and the last two on odd ones.
                          for (int index = 0; index < slideCount; ++index)
                              slides.append({LectureDecks::textSlide(look, titles[index], lines.mid(index % 2, 2 + index % 2)), seconds});
                          return slides;
                      }};
    recipe.overlays = [look, pointer, leaves](const QString& folder) {
        const QList<QPointF> words = wordPlaces(look, 2);
        // Rests on a word from a second before each slide to two and a half
        // seconds into it, glides to another word and rests, then glides to
        // the word the next slide comes under. Taken off, it glides off the
        // slide and is back on the next one's word as it comes.
        QList<Stop> path;
        // Four stops for each slide. Slide 1 starts at 5 s and, without leaving, picks word (5 +
        // 3) mod 11 = 8 and other word (5 + 9) mod 11 = 3. It rests on word 8 from 4 to 7.5 s,
        // glides to word 3 by 8.3 s, rests until 8.6 s, then glides to slide 2's word, arriving at
        // 9 s.
        for (int index = 0; index < slideCount; ++index) {
            const double start = index * seconds;
            const QPointF word = words[(index * 5 + 3) % words.size()];
            // Taken off, the other place is 60 pixels past the right edge in the same row, off the
            // picture.
            const QPointF other = leaves ? QPointF(LectureDecks::width + 60, word.y()) : words[(index * 5 + 9) % words.size()];
            // When leaving, the slide's first stop is at its start and the previous slide's last
            // stop is at start − 0.01, so the pointer crosses from off the picture to the word in
            // 0.01 s and appears as the slide comes. max keeps the first slide's first stop at 0.
            path.append({leaves ? start : std::max(0.0, start - 1.0), word});
            path.append({start + 2.5, word});
            path.append({start + 3.3, other});
            path.append({leaves ? start + seconds - 0.01 : start + 3.6, other});
        }
        // A 24-pixel arrow, whose tip lies at 2 × 24 / 36 ≈ 1.3.
        const auto [overlay, hotSpot] = pointerPicture(folder, pointer, 24, QPointF(1.3, 1.3));
        // A hand-held laser trembles.
        const bool trembles = pointer == Pointer::laser;
        return QList<DeckOverlay>{pointerOverlay(overlay, path, hotSpot, 0, 1e9, trembles ? QStringLiteral("+1.0*sin(t*23)+0.7*sin(t*37+1)") : QString(),
                                                 trembles ? QStringLiteral("+0.9*sin(t*19+2)+0.8*sin(t*41)") : QString())};
    };
    return recipe;
}

DeckRecipe MotionDecks::readingPointerDeck(const char* name, const SlideLook& look, Pointer pointer)
{
    constexpr double seconds = 7;
    constexpr int slideCount = 6;
    DeckRecipe recipe{name, [look] {
                          const QStringList titles{QStringLiteral("Cells"),    QStringLiteral("Membranes"), QStringLiteral("The nucleus"),
                                                   QStringLiteral("Proteins"), QStringLiteral("Energy"),    QStringLiteral("Division")};
                          const QStringList lines{QStringLiteral("Every living thing is made of cells"), QStringLiteral("each surrounded by a thin membrane"),
                                                  QStringLiteral("that lets some molecules through")};
                          QList<DeckSlide> slides;
                          for (int index = 0; index < slideCount; ++index)
                              slides.append({LectureDecks::textSlide(look, titles[index], lines.mid(index % 2, 2)), seconds});
                          return slides;
                      }};
    recipe.overlays = [look, pointer](const QString& folder) {
        const QList<QPointF> words = wordPlaces(look, 2);
        // Off the text as each slide comes; from 1.6 s into it, it follows
        // the first line to the right, a word's width every half second, as
        // a reader does, then rests at its end.
        QList<Stop> path;
        for (int index = 0; index < slideCount; ++index) {
            const double start = index * seconds;
            // Place 3 is the first line's leftmost place, after the title's three.
            const QPointF line = words[3];
            // Parked 60 pixels in from the right and 40 from the bottom. From the previous slide's
            // line end (held until start − 0.5) it glides there over 1.8 s across the slide
            // change; on the first slide it sits there from the start.
            path.append({start + 1.3, QPointF(LectureDecks::width - 60, LectureDecks::height - 40)});
            // A 0.3-second glide to the start of the line.
            path.append({start + 1.6, line});
            // Six eased 28-pixel steps half a second apart, reaching 168 pixels along at 4.6 s
            // into the slide and holding there until 6.5 s.
            for (int step = 1; step <= 6; ++step)
                path.append({start + 1.6 + step * 0.5, line + QPointF(step * 28.0, 0)});
            path.append({start + seconds - 0.5, line + QPointF(6 * 28.0, 0)});
        }
        // A 16-pixel arrow, whose tip lies at 2 × 16 / 36 ≈ 0.9.
        const auto [overlay, hotSpot] = pointerPicture(folder, pointer, 16, QPointF(0.9, 0.9));
        return QList<DeckOverlay>{pointerOverlay(overlay, path, hotSpot, 0, 1e9)};
    };
    return recipe;
}

DeckRecipe MotionDecks::movingInsetDeck(const char* name, const SlideLook& look, double glideSeconds, bool still)
{
    constexpr double seconds = 6;
    // Six slides with the same title and first line; only the second line changes.
    DeckRecipe recipe{name, [look] {
                          QList<DeckSlide> slides;
                          for (const QString& line : {QStringLiteral("Cells divide in two ways"), QStringLiteral("Mitosis copies the cell"),
                                                      QStringLiteral("Meiosis halves the genes"), QStringLiteral("Crossing over mixes them"),
                                                      QStringLiteral("Errors cause mutations"), QStringLiteral("Some of them are harmful")})
                              slides.append({LectureDecks::textSlide(look, QStringLiteral("Cell division"), {QStringLiteral("Every cell comes from a cell"), line}),
                                             seconds});
                          return slides;
                      }};
    recipe.overlays = [glideSeconds, still](const QString& folder) {
        // From the bottom right to the top right in the middle of the second
        // slide, to the bottom left in the fourth's, back in the fifth's.
        const QList<Stop> path{{0, QPointF(470, 230)},
                               {seconds + 3, QPointF(470, 230)},
                               {seconds + 3 + glideSeconds, QPointF(470, 10)},
                               {3 * seconds + 2, QPointF(470, 10)},
                               {3 * seconds + 2 + glideSeconds, QPointF(10, 230)},
                               {4 * seconds + 3, QPointF(10, 230)},
                               {4 * seconds + 3 + glideSeconds, QPointF(470, 230)}};
        // A still photograph (seed 5) or the moving speaker, both 160 × 120. The path gives the
        // inset's top-left corner, so nothing is subtracted from it. The glides start at 9, 20 and
        // 27 s and each takes glideSeconds.
        DeckOverlay inset = still ? LectureDecks::still(folder, QStringLiteral("webcam"), DrawnPictures::photograph(QSize(160, 120), 5))
                                  : LectureDecks::animation(folder, LectureDecks::Animation::speaker, QSize(160, 120), QPoint(0, 0), 0, 1e9);
        inset.x = pathExpression(path, true);
        inset.y = pathExpression(path, false);
        return QList<DeckOverlay>{inset};
    };
    return recipe;
}

DeckRecipe MotionDecks::replacedLineDeck(const char* name, const SlideLook& look, const QList<double>& changeSeconds, double holdSeconds,
                                         LinePlace place, double titleChangeSeconds, AfterHold after)
{
    constexpr double nextSlideSeconds = 6;
    // Chosen by how many changes have come so far. Seven endings allow at most six changes; the
    // deck with six changes ends on the last one.
    static const char* const endings[] = {"Step one: write down what is given", "Step two: choose the unknown to solve for",
                                          "Step three: isolate it on one side", "Step four: check the result in both equations",
                                          "Step five: state the answer in words", "Step six: try it on the next system",
                                          "Answer: x = 2 and y = 3"};
    // The last state holds for holdSeconds after the last change.
    const double end = changeSeconds.last() + holdSeconds;
    DeckRecipe recipe{name, [look, changeSeconds, end, titleChangeSeconds, place, after] {
                          const QStringList lines{QStringLiteral("Work through the method in order"), QStringLiteral("Each step builds on the last")};
                          // The line right under the text, or below two empty
                          // lines, or three: along the bottom, where captions go.
                          const int gap = place == LinePlace::inMiddle ? 0 : place == LinePlace::belowText ? 2 : 3;
                          // For changes {4, 9, 15}, a title change at 12 and a hold of 10, the
                          // starts become {0, 4, 9, 12, 15, 25}. That gives states of 4, 5, 3, 3
                          // and 10 s: step one, two, three, three under the longer title, then
                          // four. A title change time of zero or less leaves the title alone.
                          QList<double> stateStarts = changeSeconds;
                          if (titleChangeSeconds > 0)
                              stateStarts.append(titleChangeSeconds);
                          // Sorting places a title change among the line changes; 0 before and end
                          // after make each consecutive pair bound one state.
                          std::sort(stateStarts.begin(), stateStarts.end());
                          stateStarts.prepend(0);
                          stateStarts.append(end);
                          QList<DeckSlide> slides;
                          for (qsizetype state = 0; state + 1 < stateStarts.size(); ++state) {
                              const double time = stateStarts[state];
                              // Counts the changes at or before the state's start, so the first
                              // state shows endings[0] and each change moves on by one.
                              const auto ending = std::count_if(changeSeconds.begin(), changeSeconds.end(), [&](double change) { return change <= time; });
                              const QString title = titleChangeSeconds > 0 && time >= titleChangeSeconds ? QStringLiteral("Solving a system by elimination")
                                                                                                         : QStringLiteral("Solving a system");
                              const QString text = QString::fromLatin1(endings[ending]);
                              QImage picture;
                              // The centred line is drawn by hand, centred on its measured width,
                              // at the baseline of the row lines.size() + gap rows below the first
                              // line. With the warm look and gap 3 that is 28 + 56 + 20 + 5 × 40 =
                              // 304.
                              if (place == LinePlace::centredAtBottom) {
                                  picture = LectureDecks::textSlide(look, title, lines);
                                  QPainter painter(&picture);
                                  const QFont font = writeLines(painter, look);
                                  const int y = 28 + look.titlePixels * 2 + look.linePixels + (int(lines.size()) + gap) * look.linePixels * 2;
                                  painter.drawText((LectureDecks::width - QFontMetrics(font).horizontalAdvance(text)) / 2, y, text);
                              } else {
                                  // Other places pad with `gap` empty lines, so textSlide draws
                                  // the line that many rows lower.
                                  picture = LectureDecks::textSlide(look, title, lines + QStringList(gap, QString()) + QStringList{text});
                              }
                              // Each state lasts until the next one starts.
                              slides.append({picture, stateStarts[state + 1] - time});
                          }
                          // With recordingEnds no closing slide follows, so the video ends on the
                          // held state.
                          if (after == AfterHold::nextSlide) {
                              slides.append({LectureDecks::textSlide(look, QStringLiteral("Next: matrices"), {QStringLiteral("Many equations at once")}),
                                             nextSlideSeconds});
                          }
                          return slides;
                      }};
    return recipe;
}

DeckRecipe MotionDecks::cameraCutDeck(const char* name, const SlideLook& look, double cameraSeconds, bool handHeld)
{
    constexpr double slideSeconds = 6;
    // The slides in the order shown, -1 for the camera; the third comes
    // again.
    const QList<int> order{0, -1, 1, -1, 2, -1, 3, -1, 2, -1, 4, 5};
    // With five-second camera shots the entries start at 0, 6, 11, 17, 22, 28, 33, 39, 44, 50, 55
    // and 61 s, and `time` ends at 67.
    QList<double> starts;
    double time = 0;
    for (const int index : order) {
        starts.append(time);
        time += index < 0 ? cameraSeconds : slideSeconds;
    }
    DeckRecipe recipe{name, [look, order, cameraSeconds] {
                          const QStringList titles{QStringLiteral("Plate tectonics"), QStringLiteral("Continental drift"),
                                                   QStringLiteral("Mid-ocean ridges"), QStringLiteral("Subduction zones"),
                                                   QStringLiteral("Earthquakes"), QStringLiteral("Volcanic arcs")};
                          const QStringList lines{QStringLiteral("The crust floats on the mantle"), QStringLiteral("Plates move a few centimetres a year"),
                                                  QStringLiteral("New crust forms where they part"), QStringLiteral("Old crust sinks where they meet"),
                                                  QStringLiteral("Stress builds up and is released"), QStringLiteral("Magma rises above the sinking plate")};
                          QList<DeckSlide> slides;
                          // The camera entries reuse the latest slide, so a picture lies under the
                          // camera's overlays. The order opens with a slide, so `last` always
                          // comes from a real slide.
                          int last = 0;
                          for (const int index : order) {
                              // Under the camera, the slide before goes on.
                              last = index < 0 ? last : index;
                              // Every slide has the same second line.
                              slides.append({LectureDecks::textSlide(look, titles[last], {lines[last], QStringLiteral("Chapter 7 of the course book")}),
                                             index < 0 ? cameraSeconds : slideSeconds});
                          }
                          return slides;
                      }};
    recipe.overlays = [order, starts, cameraSeconds, handHeld](const QString& folder) {
        QList<DeckOverlay> overlays;
        // One room photograph (seed 17), 80 pixels wider and 60 taller than the frame, shared by
        // every camera shot.
        const QImage room = DrawnPictures::photograph(QSize(LectureDecks::width + 80, LectureDecks::height + 60), 17);
        // Only camera entries get overlays.
        for (qsizetype index = 0; index < order.size(); ++index) {
            if (order[index] >= 0)
                continue;
            const double from = starts[index];
            const double to = from + cameraSeconds;
            // The room, the camera moving over it, and the speaker.
            DeckOverlay background = LectureDecks::still(folder, QStringLiteral("room%1").arg(index), room);
            // Swaying slowly, pausing at each turn, or shaking (hand-held).
            background.x = handHeld ? QStringLiteral("-40+25*sin(t*4.1)+12*sin(t*7.3)") : QStringLiteral("-40+30*sin(t*1.7)");
            background.y = handHeld ? QStringLiteral("-30+16*sin(t*3.7+1)+10*sin(t*6.1)") : QStringLiteral("-30+20*sin(t*2.3+1)");
            // Shown only during this camera shot.
            background.fromSeconds = from;
            background.toSeconds = to;
            overlays.append(background);
            // The speaker is 240 × 300 at (200, 60).
            DeckOverlay speaker = LectureDecks::animation(folder, LectureDecks::Animation::speaker, QSize(240, 300), QPoint(200, 60), from, to);
            // Hand-held, the speaker moves by the same sine terms as the room, so it stays fixed
            // against the room while both shake. Swaying, its swings are smaller (20 and 12
            // against 30 and 20), so it drifts against the room.
            speaker.x = handHeld ? QStringLiteral("200+25*sin(t*4.1)+12*sin(t*7.3)") : QStringLiteral("200+20*sin(t*1.7)");
            speaker.y = handHeld ? QStringLiteral("60+16*sin(t*3.7+1)+10*sin(t*6.1)") : QStringLiteral("60+12*sin(t*2.3+1)");
            overlays.append(speaker);
        }
        return overlays;
    };
    // A slide's span runs to the next slide, over the camera after it. A
    // slide after the camera is taken as soon as it has held a while, as
    // one after another slide is: the camera's motion does not linger over
    // it.
    constexpr double pickedWithinSeconds = 2.5;
    // The highest slide number shown so far; the flag below is set on a slide whose number does
    // not exceed it, which in this order is only the second showing of slide 2.
    int previous = -1;
    for (qsizetype index = 0; index < order.size(); ++index) {
        if (order[index] < 0)
            continue;
        // The span runs to the next slide's start, through any camera shot in between, or to the
        // recording's end for the last slide.
        qsizetype next = index + 1;
        while (next < order.size() && order[next] < 0)
            ++next;
        const bool afterCamera = index > 0 && order[index - 1] < 0;
        // Each span holds the start, the end, the shown-again flag and a time by which the slide
        // should be picked. That time is 2.5 s after the start when a camera shot comes just
        // before, and infinity otherwise. With five-second shots, slide 1 at 11 s gives [11, 22],
        // not flagged, picked by 13.5.
        recipe.spans.append({starts[index], next < order.size() ? starts[next] : time, order[index] <= previous,
                             afterCamera ? starts[index] + pickedWithinSeconds : std::numeric_limits<double>::infinity()});
        previous = std::max(previous, order[index]);
    }
    return recipe;
}

DeckRecipe MotionDecks::recolourDeck(const char* name, const SlideLook& look, const QColor& emphasis)
{
    // The line each step recolours; the last one takes the first back.
    const QList<int> steps{0, 2, 1, 4, 0};
    const QStringList lines{QStringLiteral("Energy is neither made nor lost"), QStringLiteral("It changes from one form to another"),
                            QStringLiteral("Heat flows from hot to cold"), QStringLiteral("Work is force times distance"),
                            QStringLiteral("Power is work per second")};
    // Draws a slide with the title only and writes the five lines itself, so that each line can
    // take its own pen.
    auto picture = [look, lines, emphasis](const QList<bool>& emphasised) {
        QImage image = LectureDecks::textSlide(look, QStringLiteral("Energy"), {});
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing);
        QFont font(look.family);
        font.setPixelSize(look.linePixels);
        painter.setFont(font);
        int y = 28 + look.titlePixels * 2 + look.linePixels;
        for (qsizetype line = 0; line < lines.size(); ++line, y += look.linePixels * 2) {
            painter.setPen(emphasised[line] ? emphasis : look.ink);
            painter.drawText(52, y, lines[line]);
        }
        return image;
    };
    DeckRecipe recipe{name, [picture, steps, lines] {
                          // Starts with no line coloured; the plain picture and one picture after
                          // each step give six pictures of four seconds, 24 s in all.
                          QList<bool> emphasised(lines.size(), false);
                          QList<DeckSlide> slides{{picture(emphasised), 4}};
                          for (const int line : steps) {
                              emphasised[line] = !emphasised[line];
                              slides.append({picture(emphasised), 4});
                          }
                          return slides;
                      }};
    return recipe;
}

namespace {

// The caption's words in two lines, broken at the middle word.
QStringList inTwoLines(const QString& caption)
{
    // Seven words split into three and four; a single word gives an empty first line and then the
    // word.
    const QStringList words = caption.split(QLatin1Char(' '));
    return {words.mid(0, words.size() / 2).join(QLatin1Char(' ')), words.mid(words.size() / 2).join(QLatin1Char(' '))};
}

// The slide with a caption burned in.
QImage withCaption(const QImage& slide, const QString& caption, MotionDecks::CaptionStyle style)
{
    using Style = MotionDecks::CaptionStyle;
    // Works on a copy, so one slide can be captioned again and again.
    QImage image = slide.copy();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(17);
    const QFontMetrics metrics(font);
    switch (style) {
    case Style::boxAtBottom:
    case Style::boxAtTop: {
        // A box 20 pixels wider than the text, centred, 28 high, with its top at 8 or at 322 (so
        // its bottom at 350). The fill's alpha of 200 lets the slide show faintly through.
        const int width = metrics.horizontalAdvance(caption);
        const int top = style == Style::boxAtTop ? 8 : 322;
        const QRect box((LectureDecks::width - width) / 2 - 10, top, width + 20, 28);
        painter.fillRect(box, QColor(20, 20, 20, 200));
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(box, Qt::AlignCenter, caption);
        break;
    }
    case Style::linesInBoxAtBottom:
    case Style::linesInBoxAtTop: {
        // A caption too wide for three quarters of the picture takes two
        // lines; the box is as wide as its longest line and as high as its
        // lines.
        constexpr int lineHeight = 21;
        // Two lines only when the caption is wider than three quarters of the width; otherwise the
        // box fits one line.
        const QStringList lines = metrics.horizontalAdvance(caption) > LectureDecks::width * 3 / 4 ? inTwoLines(caption) : QStringList{caption};
        int width = 0;
        for (const QString& line : lines)
            width = std::max(width, metrics.horizontalAdvance(line));
        // 26 pixels for one line, 47 for two.
        const int height = int(lines.size()) * lineHeight + 5;
        // At 1280 × 720 the two-line box stands from 600 to 694.
        const int top = style == Style::linesInBoxAtTop ? 13 : 347 - height;
        painter.fillRect(QRect((LectureDecks::width - width) / 2 - 12, top, width + 24, height), QColor(15, 15, 15, 190));
        painter.setFont(font);
        painter.setPen(Qt::white);
        // Each line is centred in its own 21-pixel row, starting 3 pixels below the box's top.
        for (qsizetype line = 0; line < lines.size(); ++line)
            painter.drawText(QRect(0, top + 3 + int(line) * lineHeight, LectureDecks::width, lineHeight), Qt::AlignHCenter | Qt::AlignVCenter, lines[line]);
        break;
    }
    case Style::outlinedAtBottom:
    case Style::outlinedAtTop: {
        // Outlined captions always take two lines, however short.
        const QStringList lines = inTwoLines(caption);
        font.setBold(true);
        // Baselines 312 and 334 at the bottom, 26 and 48 at the top.
        const int firstBaseline = style == Style::outlinedAtTop ? 26 : 312;
        for (qsizetype line = 0; line < lines.size(); ++line) {
            QPainterPath path;
            path.addText((LectureDecks::width - metrics.horizontalAdvance(lines[line])) / 2.0, firstBaseline + line * 22, font, lines[line]);
            // The 3-pixel black stroke goes on first and the yellow fill over it, so the outer
            // half of the stroke stays as an outline.
            painter.strokePath(path, QPen(Qt::black, 3));
            painter.fillPath(path, QColor(255, 230, 40));
        }
        break;
    }
    }
    return image;
}

} // namespace

DeckRecipe MotionDecks::captionDeck(const char* name, const SlideLook& look, CaptionStyle style, bool lineAdded, bool shifted)
{
    // Five slides of eight seconds, four captions of two seconds on each.
    constexpr int slideCount = 5;
    constexpr int captionsPerSlide = 4;
    constexpr double captionSeconds = 2;
    // Twenty captions, as many as the deck shows, so each is seen once; the modulo below wraps any
    // index past the end.
    static const char* const captions[] = {
        "so today we start with the basics",      "and I want you to keep this in mind",  "because it comes back in the exam",
        "now look at the second point here",      "this is where most people go wrong",   "the sign of the term matters",
        "let me say that again more slowly",      "you can check it with a quick sketch", "right, any questions so far",
        "we will come back to this next week",    "the proof is in your notes",           "it takes only three lines",
        "here is the example I promised",         "try it yourself before the next one",  "the answer is at the end",
        "that was quicker than I thought",        "so let us move on to the next part",   "good, that covers the first half",
        "one more remark before we stop",         "read chapter four for Tuesday",
    };
    DeckRecipe recipe{name, [look, style, lineAdded, shifted] {
                          const QStringList titles{QStringLiteral("Linear equations"), QStringLiteral("Substitution"), QStringLiteral("Elimination"),
                                                   QStringLiteral("Matrices"), QStringLiteral("Determinants")};
                          const QStringList lines{QStringLiteral("Two unknowns need two equations"), QStringLiteral("Solve one for a variable"),
                                                  QStringLiteral("Put it into the other one")};
                          QList<DeckSlide> pictures;
                          for (int index = 0; index < slideCount; ++index) {
                              // Slides of one, two and three lines in turn.
                              const QImage slide = LectureDecks::textSlide(look, titles[index], lines.mid(0, 1 + index % 3));
                              // A line added at the slide's foot, beside the
                              // captions' box, in the same rows.
                              QImage grown = slide.copy();
                              // Only the third slide gets the added line. Its baseline 342 lies
                              // within the bottom box's rows 322 to 350, and 28 within the top
                              // box's rows 8 to 36.
                              if (lineAdded && index == 2) {
                                  QPainter painter(&grown);
                                  painter.setRenderHint(QPainter::TextAntialiasing);
                                  QFont font(look.family);
                                  font.setPixelSize(15);
                                  painter.setFont(font);
                                  painter.setPen(look.ink);
                                  const int baseline = style == CaptionStyle::boxAtTop ? 28 : 342;
                                  painter.drawText(12, baseline, QStringLiteral("Page 41"));
                              }
                              // Each second of the slide under the caption
                              // shown then.
                              for (int second = 0; second < captionsPerSlide * captionSeconds; ++second) {
                                  // The added line shows from four seconds into that slide on.
                                  const bool added = lineAdded && index == 2 && second >= 2 * captionSeconds;
                                  // The second counted from the deck's start.
                                  const int time = index * captionsPerSlide * int(captionSeconds) + second;
                                  // time / 2 changes the caption on even seconds, together with
                                  // every slide change. Shifted, (time + 1) / 2 changes it on odd
                                  // seconds: the caption shown from 7 to 9 s runs over the slide
                                  // change at 8, and the next comes at 9.
                                  const int caption = (shifted ? time + 1 : time) / int(captionSeconds);
                                  // One picture per second, each with its slide and caption.
                                  pictures.append({withCaption(added ? grown : slide, QString::fromLatin1(captions[caption % std::size(captions)]), style), 1});
                              }
                          }
                          return pictures;
                      }};
    // One eight-second span per slide, except that the third is split at 20 s into [16, 20] and
    // [20, 24], since the added line makes a new state.
    QList<SlideSpan> spans;
    for (int index = 0; index < slideCount; ++index) {
        const double start = index * captionsPerSlide * captionSeconds;
        const double end = start + captionsPerSlide * captionSeconds;
        if (lineAdded && index == 2) {
            spans.append({start, start + 2 * captionSeconds});
            spans.append({start + 2 * captionSeconds, end});
        } else {
            spans.append({start, end});
        }
    }
    recipe.spans = spans;
    return recipe;
}

DeckRecipe MotionDecks::paceCaptionDeck(const char* name, const SlideLook& look, CaptionStyle style, double fastestSeconds, double slowestSeconds,
                                        double shortestSlideSeconds, double longestSlideSeconds)
{
    // Seventy-two seconds of slides of twelve, forty-eight of other lengths.
    const double deckSeconds = shortestSlideSeconds == 12 && longestSlideSeconds == 12 ? 72 : 48;
    // Slide lengths between the two, in a fixed uneven order.
    QList<double> slideStarts{0};
    // Adds slides until the total reaches the deck's length, so the last slide may run past it.
    // With lengths 5 to 10 the slides last 5, 9, 6.5, 10, 7.5, 5 and 9 s, for seven slides and 52
    // s.
    for (int index = 0; slideStarts.last() < deckSeconds - 0.01; ++index) {
        const double spread = longestSlideSeconds - shortestSlideSeconds;
        // The spread × (0, 3, 1, 4, 2 repeating) / 4, rounded to a half second. For index 2 that
        // is 5 × 1 / 4 = 1.25, which rounds to 1.5, making the slide 6.5 s long.
        slideStarts.append(slideStarts.last() + shortestSlideSeconds + std::round(spread * double((index * 3) % 5) / 4.0 * 2) / 2);
    }
    DeckRecipe recipe{name, [look, style, fastestSeconds, slowestSeconds, slideStarts] {
                          static const char* const captions[] = {
                              "so what we want to do now is look at how the cell gets its energy",
                              "and the first thing to notice is that glucose is broken down in steps",
                              "each of those steps releases a little of the energy stored in the bonds",
                              "most of it ends up in a molecule called ATP which the cell can use",
                              "you can think of ATP as a kind of small change for the whole cell",
                              "the mitochondria are where most of that ATP is actually made for us",
                              "and they need oxygen for it which is why we breathe in the first place",
                              "without oxygen the cell falls back on a much less efficient pathway",
                              "that pathway gives only two ATP for every glucose instead of about thirty",
                              "which is why your muscles tire so quickly when you sprint up the stairs",
                          };
                          // Captions of one line or two.
                          static const char* const mixedCaptions[] = {
                              "so how does the cell get its energy",
                              "the first thing to notice is that glucose is broken down in steps",
                              "each step releases a little energy",
                              "most of it ends up in a molecule called ATP which the cell can use",
                              "think of it as small change",
                              "the mitochondria are where most of that ATP is actually made for us",
                              "and they need oxygen for it",
                              "without oxygen the cell falls back on a much less efficient pathway",
                              "only two ATP for every glucose",
                              "which is why your muscles tire so quickly when you sprint up the stairs",
                          };
                          // The mixed styles draw from the captions of one line or two.
                          const bool mixed = style == CaptionStyle::linesInBoxAtBottom || style == CaptionStyle::linesInBoxAtTop;
                          const QStringList titles{QStringLiteral("Cellular respiration"), QStringLiteral("Glycolysis"), QStringLiteral("The Krebs cycle"),
                                                   QStringLiteral("Electron transport"), QStringLiteral("ATP synthase"), QStringLiteral("Fermentation"),
                                                   QStringLiteral("Lactic acid"), QStringLiteral("Energy yield"), QStringLiteral("Summary"),
                                                   QStringLiteral("Questions"), QStringLiteral("Further reading"), QStringLiteral("Next week")};
                          // Slides under captions at the top keep their text
                          // lower down.
                          const bool captionsAtTop =
                              style == CaptionStyle::boxAtTop || style == CaptionStyle::linesInBoxAtTop || style == CaptionStyle::outlinedAtTop;
                          // One picture every half second.
                          QList<DeckSlide> pictures;
                          int caption = 0;
                          // The first caption lasts the fastest pace.
                          double captionEnd = fastestSeconds;
                          int slide = 0;
                          for (double time = 0; time < slideStarts.last() - 0.01; time += 0.5) {
                              // A new caption's length runs from the fastest pace up in fifths of
                              // the gap, (caption × 7) mod 5 of four parts, rounded to a half
                              // second. With 2 to 6, caption 1 gets 2 + round(4 × 2 / 4 × 2) / 2 =
                              // 4 s.
                              if (time >= captionEnd - 0.01) {
                                  ++caption;
                                  // Paces in a fixed uneven order between the two.
                                  captionEnd += fastestSeconds + std::round((slowestSeconds - fastestSeconds) * double((caption * 7) % 5) / 4.0 * 2) / 2;
                              }
                              // Moves on to the slide this half second falls in. The loop stops
                              // short of the last start, so slide + 1 always exists.
                              while (time >= slideStarts[slide + 1] - 0.01)
                                  ++slide;
                              // N is the number of slides; each slide names its own step.
                              const QString step = QStringLiteral("Step %1 of %2").arg(slide + 1).arg(slideStarts.size() - 1);
                              QStringList lines{QStringLiteral("Energy from glucose"), step};
                              // Under top captions no title is drawn. An empty first line moves
                              // the title, now a line, and the rest down out of the caption band.
                              if (captionsAtTop)
                                  lines.prepend(QString());
                              const QImage picture = LectureDecks::textSlide(look, captionsAtTop ? QString() : titles[slide % titles.size()],
                                                                             captionsAtTop ? QStringList{titles[slide % titles.size()]} + lines : lines);
                              // Both caption tables wrap after ten.
                              const char* const text = mixed ? mixedCaptions[caption % std::size(mixedCaptions)] : captions[caption % std::size(captions)];
                              pictures.append({withCaption(picture, QString::fromLatin1(text), style), 0.5});
                          }
                          return pictures;
                      }};
    // One span per slide, from its start to the next.
    for (qsizetype index = 0; index + 1 < slideStarts.size(); ++index)
        recipe.spans.append({slideStarts[index], slideStarts[index + 1]});
    return recipe;
}

DeckRecipe MotionDecks::dissolvingSlidesDeck(const char* name, const SlideLook& look, int slideCount, double dissolveSeconds)
{
    // Slide lengths in tenths of a second: the first three make 39 s.
    static constexpr int slideTenths[] = {132, 124, 134, 106, 138, 112, 128, 104, 136, 118, 122, 140};
    // The count is clamped to the twelve lengths known.
    slideCount = std::clamp(slideCount, 1, int(std::size(slideTenths)));
    QList<int> changeTenths;
    int totalTenths = 0;
    // Only changes between slides are kept: three slides give changes at 132 and 256 tenths and a
    // total of 390.
    for (int index = 0; index < slideCount; ++index) {
        totalTenths += slideTenths[index];
        if (index + 1 < slideCount)
            changeTenths.append(totalTenths);
    }
    // 0.6 s becomes 6 tenths; 0 gives plain cuts.
    const int dissolveTenths = int(std::lround(dissolveSeconds * 10));
    DeckRecipe recipe{name, [look, slideCount, changeTenths, totalTenths, dissolveTenths] {
                          static const char* const subtitles[] = {
                              "good morning and welcome back to the course",  "today is all about how rivers shape the land",
                              "we start high up in the mountains",            "where the water is fast and the valleys are narrow",
                              "the river cuts down more than it cuts sideways", "so the valley takes the shape of a letter V",
                              "further down the slope gets gentler",          "and the river starts to swing from side to side",
                              "those swings are what we call meanders",       "the outside of each bend is worn away",
                              "while sand settles on the inside",             "over the years the bends move down the valley",
                              "sometimes a bend is cut off completely",       "and leaves a lake shaped like a horseshoe",
                              "near the sea the river slows down even more",  "it drops the last of the mud it carried",
                              "that mud builds up a delta over time",         "some deltas grow by many metres a year",
                          };
                          static const char* const titles[] = {"Rivers",         "The upper course", "V-shaped valleys", "The middle course",
                                                               "Meanders",       "Erosion in bends", "Deposition",       "Ox-bow lakes",
                                                               "The lower course", "Deltas",         "Floods",           "Summary"};
                          QList<QImage> slides;
                          for (int index = 0; index < slideCount; ++index) {
                              slides.append(LectureDecks::textSlide(look, QString::fromLatin1(titles[index]),
                                                                    {QStringLiteral("Part %1 of 12").arg(index + 1),
                                                                     QStringLiteral("How water shapes the land around it")}));
                          }
                          // Subtitles every 2.5 to 4.5 s, in a fixed uneven order.
                          QList<int> subtitleTenths{0};
                          // Subtitle lengths 4.0, 3.0, 4.5, 3.5 and 2.5 s repeating, so the
                          // subtitles start at 0, 40, 70, 115, 150 and 175 tenths and so on. The
                          // list runs until one start is at or past the total.
                          for (int index = 0; subtitleTenths.last() < totalTenths; ++index)
                              subtitleTenths.append(subtitleTenths.last() + 25 + 5 * ((index * 3 + 3) % 5));
                          // What shows in each tenth of a second: the slide, how
                          // far it has dissolved into the next, the subtitle.
                          struct Shown
                          {
                              // The index of the slide being shown or being left.
                              int slide = 0;
                              // How many tenths into a dissolve; 0 when none is under way.
                              int towardsNext = 0;
                              // The index into subtitleTenths in force.
                              int subtitle = 0;
                              // The defaulted == compares all three members, so a run of tenths
                              // goes on only while slide, dissolve step and subtitle all stay the
                              // same.
                              bool operator==(const Shown&) const = default;
                          };
                          auto shownAt = [&](int tenth) {
                              Shown shown;
                              for (const int change : changeTenths) {
                                  // Around each change a window of tenths dissolves. With 6 tenths
                                  // at change 132 it covers tenths 130 to 134, whose towardsNext
                                  // values 1 to 5 draw the next slide at 1/6 to 5/6. From 135 the
                                  // next slide shows alone; with 5 tenths the window is 131 to
                                  // 134.
                                  if (dissolveTenths > 0 && tenth > change - dissolveTenths / 2 && tenth < change + (dissolveTenths + 1) / 2) {
                                      shown.towardsNext = tenth - (change - dissolveTenths / 2);
                                      // Stopping at the dissolving change leaves `slide` on the
                                      // slide being left, so the blend below draws slide + 1 over
                                      // it.
                                      break;
                                  }
                                  // Each change passed counts one slide on.
                                  if (tenth >= change)
                                      ++shown.slide;
                              }
                              // Moves on to the last subtitle that has started by this tenth.
                              while (shown.subtitle + 1 < subtitleTenths.size() && subtitleTenths[shown.subtitle + 1] <= tenth)
                                  ++shown.subtitle;
                              return shown;
                          };
                          QList<DeckSlide> pictures;
                          Shown last = shownAt(0);
                          int lastStart = 0;
                          for (int tenth = 1; tenth <= totalTenths; ++tenth) {
                              // The last tenth gets a slide of −1, which never equals a real
                              // state, so the final run is written out as well.
                              const Shown shown = tenth < totalTenths ? shownAt(tenth) : Shown{-1};
                              // Tenths like the one before join the current run; a picture is made
                              // only when something changes.
                              if (shown == last)
                                  continue;
                              // The picture of the run just ended, described by `last` and lasting
                              // from lastStart to this tenth.
                              QImage picture = slides[last.slide].copy();
                              if (last.towardsNext > 0) {
                                  QPainter painter(&picture);
                                  // The next slide is drawn over at the dissolve's share.
                                  painter.setOpacity(double(last.towardsNext) / double(dissolveTenths));
                                  painter.drawImage(0, 0, slides[last.slide + 1]);
                              }
                              const QString subtitle = QString::fromLatin1(subtitles[last.subtitle % std::size(subtitles)]);
                              // The run's length in seconds: with three slides the first run, from
                              // 0 to 40 tenths, lasts four seconds until the second subtitle.
                              pictures.append({withCaption(picture, subtitle, CaptionStyle::boxAtBottom), double(tenth - lastStart) / 10});
                              last = shown;
                              lastStart = tenth;
                          }
                          return pictures;
                      }};
    double start = 0;
    for (int index = 0; index < slideCount; ++index) {
        // One span per slide over its full length, the dissolve split at the change.
        recipe.spans.append({start, start + slideTenths[index] / 10.0});
        start += slideTenths[index] / 10.0;
    }
    return recipe;
}

DeckRecipe MotionDecks::takeAwayDeck(const char* name, const SlideLook& look)
{
    constexpr double afterBoxSeconds = 5;
    // How long each slide shows before its box; the six add up to 29 s.
    const QList<double> revealSeconds{4, 5.5, 4.5, 6, 5, 4};
    const QList<std::pair<QString, QString>> content{
        {QStringLiteral("Supply and demand"), QStringLiteral("Prices settle where the two curves meet")},
        {QStringLiteral("Elasticity"), QStringLiteral("Necessities change little with their price")},
        {QStringLiteral("Market failure"), QStringLiteral("Costs borne by others are left out")},
        {QStringLiteral("Public goods"), QStringLiteral("Nobody can be kept from using them")},
        {QStringLiteral("Monopoly"), QStringLiteral("One seller sets a higher price")},
        {QStringLiteral("Regulation"), QStringLiteral("Rules stand in for missing competition")},
    };
    static const char* const takeAways[] = {"Take-away: the price carries the news", "Take-away: bread sells at any price",
                                            "Take-away: pollution needs a price", "Take-away: the state pays for lighthouses",
                                            "Take-away: one firm, less output", "Take-away: watch the watchers"};
    DeckRecipe recipe{name, [look, revealSeconds, content] {
                          QList<DeckSlide> slides;
                          for (qsizetype index = 0; index < content.size(); ++index) {
                              const QImage slide = LectureDecks::textSlide(look, content[index].first, {content[index].second});
                              QImage boxed = slide.copy();
                              QPainter painter(&boxed);
                              painter.setRenderHint(QPainter::Antialiasing);
                              // The box covers rows 292 to 326 under the slide's text.
                              const QRect box(60, 292, 520, 34);
                              painter.fillRect(box, QColor(255, 236, 170));
                              painter.setPen(QPen(QColor(200, 150, 40), 2));
                              painter.drawRect(box);
                              QFont font(look.family);
                              font.setPixelSize(18);
                              painter.setFont(font);
                              painter.setPen(look.ink);
                              painter.drawText(box, Qt::AlignCenter, QString::fromLatin1(takeAways[index]));
                              // Two pictures per slide, plain and then boxed for five seconds: 29
                              // + 30 = 59 s in all. No spans are set here.
                              slides.append({slide, revealSeconds[index]});
                              slides.append({boxed, afterBoxSeconds});
                          }
                          return slides;
                      }};
    return recipe;
}

DeckRecipe MotionDecks::fadingBulletsDeck(const char* name, const SlideLook& look)
{
    const QList<std::pair<QString, QStringList>> content{
        {QStringLiteral("The water cycle"), {QStringLiteral("Water evaporates from the sea"), QStringLiteral("Vapour cools into clouds"),
                                             QStringLiteral("Rain returns it to the land")}},
        {QStringLiteral("Rivers"), {QStringLiteral("Springs feed small streams"), QStringLiteral("Streams join into rivers"),
                                    QStringLiteral("Rivers carry silt to the coast")}},
        {QStringLiteral("Groundwater"), {QStringLiteral("Rain seeps into the soil"), QStringLiteral("Aquifers store it for years"),
                                         QStringLiteral("Wells bring it back up")}},
    };
    DeckRecipe recipe{name, [look, content] {
                          QList<DeckSlide> slides;
                          for (const auto& [title, bullets] : content) {
                              // States with none, one, two and all three bullets, so four pictures
                              // per slide. Their lengths are 3.25, 3.75, 3.25 and 4.75 s, fifteen
                              // seconds per slide.
                              for (qsizetype shown = 0; shown <= bullets.size(); ++shown) {
                                  // Each state starts from a fresh slide, so only the bullets
                                  // shown so far are drawn.
                                  QImage picture = LectureDecks::textSlide(look, title, {QStringLiteral("Three things to remember:")});
                                  QPainter painter(&picture);
                                  // Bullets go at baselines 276, 302 and 328.
                                  writeLines(painter, look);
                                  // In the lower third, a line each.
                                  for (qsizetype bullet = 0; bullet < shown; ++bullet)
                                      painter.drawText(70, 276 + int(bullet) * 26, QStringLiteral("\u2022 ") + bullets[bullet]);
                                  // Off the half seconds, so that a fade is seen
                                  // at three strengths.
                                  slides.append({picture, shown == bullets.size() ? 4.75 : 3.25 + 0.5 * double(shown % 2)});
                              }
                          }
                          return slides;
                      }};
    // Only this recipe in the file sets fadeSeconds, to one second.
    recipe.fadeSeconds = 1;
    return recipe;
}

DeckRecipe MotionDecks::pausingCaptionDeck(const char* name, const SlideLook& look, bool vanishes)
{
    DeckRecipe recipe{name, [look, vanishes] {
                          const QStringList captions{QStringLiteral("first we look at how the forces balance"), QStringLiteral("the weight pulls straight down"),
                                                     QStringLiteral("the table pushes back up on it"), QStringLiteral("so nothing moves at all"),
                                                     QStringLiteral("now we tilt the table a little"), QStringLiteral("and friction starts to matter"),
                                                     QStringLiteral("it acts along the surface"), QStringLiteral("against the way it would slide"),
                                                     QStringLiteral("until the angle gets too steep")};
                          const QImage first = LectureDecks::textSlide(look, QStringLiteral("Forces at rest"), {QStringLiteral("Weight and normal force")});
                          const QImage second = LectureDecks::textSlide(look, QStringLiteral("Friction"), {QStringLiteral("Static and kinetic friction")});
                          QList<DeckSlide> pictures;
                          // Five captions of two seconds, from 0 to 10 s.
                          for (int index = 0; index < 5; ++index)
                              pictures.append({withCaption(first, captions[index], CaptionStyle::boxAtBottom), 2});
                          // The speaker stops talking for ten seconds.
                          pictures.append({vanishes ? first : withCaption(first, captions[4], CaptionStyle::boxAtBottom), 10});
                          // Caption 5 still lies over the first slide, from 20 to 22 s, so that
                          // slide's span runs to 22 before the second slide's three captions take
                          // 22 to 28. Held, caption 4 shows from 8 to 20 s in two pictures.
                          pictures.append({withCaption(first, captions[5], CaptionStyle::boxAtBottom), 2});
                          for (int index = 6; index < 9; ++index)
                              pictures.append({withCaption(second, captions[index], CaptionStyle::boxAtBottom), 2});
                          return pictures;
                      }};
    // One span per slide: the pause is no new state.
    recipe.spans = {{0, 22}, {22, 28}};
    return recipe;
}

DeckRecipe MotionDecks::quizDeck(const char* name, const SlideLook& look)
{
    DeckRecipe recipe{name, [look] {
                          static const char* const lines[][2] = {
                              {"Q: Which planet is closest to the Sun?", "A: Mercury, about 58 million km out"},
                              {"Q: Which planet has the most moons?", "A: Saturn, with well over a hundred"},
                              {"Q: How long does sunlight take to us?", "A: About eight minutes and twenty seconds"},
                              {"Q: What is the largest planet?", "A: Jupiter, heavier than all others together"},
                              {"Q: Which planet spins on its side?", "A: Uranus, tilted by ninety-eight degrees"},
                              {"Q: What lies beyond Neptune?", "A: The Kuiper belt of small icy bodies"},
                          };
                          QList<DeckSlide> slides;
                          slides.append({LectureDecks::textSlide(look, QStringLiteral("Quiz: the solar system"),
                                                                 {QStringLiteral("Six questions"), QStringLiteral("Answer each before it shows")}),
                                         4});
                          // A three-second question, then a four-second answer drawn on a fresh
                          // copy at the same place (baseline 282), so the answer replaces the
                          // question. With the four-second opening slide the deck lasts 4 + 6 × 7
                          // = 46 s.
                          for (int index = 0; index < int(std::size(lines)); ++index) {
                              const QImage slide =
                                  LectureDecks::textSlide(look, QStringLiteral("Question %1 of 6").arg(index + 1), {QStringLiteral("Say your answer aloud")});
                              for (int part = 0; part < 2; ++part) {
                                  QImage picture = slide.copy();
                                  QPainter painter(&picture);
                                  writeLines(painter, look);
                                  // A line of its own in the lower third.
                                  painter.drawText(52, 282, QString::fromLatin1(lines[index][part]));
                                  slides.append({picture, part == 0 ? 3.0 : 4.0});
                              }
                          }
                          return slides;
                      }};
    return recipe;
}

DeckRecipe MotionDecks::buildSlidesDeck(const char* name, const SlideLook& look)
{
    // Seven step slides of 4.5 s and the six-second summary make 37.5 s.
    constexpr double stepSeconds = 4.5;
    DeckRecipe recipe{name, [look] {
                          struct Build
                          {
                              QString title;
                              QStringList lines;
                              QStringList steps;
                          };
                          const QList<Build> builds{
                              {QStringLiteral("Proof by induction"),
                               {QStringLiteral("Claim: 1 + 2 + ... + n = n(n + 1) / 2"), QStringLiteral("Show that it holds for every n")},
                               {QStringLiteral("Step 1: check the claim for n = 1"), QStringLiteral("Step 2: assume that it holds for n"),
                                QStringLiteral("Step 3: add n + 1 to both sides"), QStringLiteral("Step 4: simplify to (n + 1)(n + 2) / 2")}},
                              {QStringLiteral("Strong induction"),
                               {QStringLiteral("Every n > 1 is a product of primes"), QStringLiteral("Assume it for all smaller numbers")},
                               {QStringLiteral("Step 1: a prime is its own product"), QStringLiteral("Step 2: otherwise n = ab with a, b < n"),
                                QStringLiteral("Step 3: join the products of a and b")}},
                          };
                          QList<DeckSlide> slides;
                          // Each step slide shows one step line, which replaces the one before
                          // rather than adding to it.
                          for (const Build& build : builds) {
                              // Along the bottom, below three empty lines.
                              for (const QString& step : build.steps)
                                  slides.append({LectureDecks::textSlide(look, build.title, build.lines + QStringList(3, QString()) + QStringList{step}),
                                                 stepSeconds});
                          }
                          slides.append({LectureDecks::textSlide(look, QStringLiteral("Summary"), {QStringLiteral("A base case, then a step from n to n + 1")}),
                                         6});
                          return slides;
                      }};
    return recipe;
}

DeckRecipe MotionDecks::pausingSubtitlesDeck(const char* name, const SlideLook& look, bool vanishes)
{
    // Each slide's length, and how long the speaker pauses before its end
    // (0: not at all).
    const QList<std::pair<double, double>> timing = vanishes ? QList<std::pair<double, double>>{{32, 10}, {45, 0}, {38, 12}, {30, 0}}
                                                             : QList<std::pair<double, double>>{{34, 9}, {42, 0}, {30, 12}, {55, 0}, {36, 10.5}, {31, 0}};
    // Slides add up to 145 s when the subtitles vanish and to 228 s when they are held.
    DeckRecipe recipe{name, [look, vanishes, timing] {
                          static const char* const subtitles[] = {
                              "right so let us pick up where we stopped",  "the market was in balance last time",
                              "now what happens when the price goes up",   "fewer people want to buy it of course",
                              "but more firms would like to sell it",      "so the two curves pull apart here",
                              "and that gap is what we call a surplus",    "it cannot last for very long though",
                              "sellers start to cut their prices again",   "until the two amounts meet once more",
                              "you will see this pattern again and again", "it works the same way for wages",
                              "and for the interest on your savings",      "keep that picture in your head",
                              "we will need it for the next example",      "any questions before I go on",
                          };
                          const QStringList titles{QStringLiteral("Supply and demand"), QStringLiteral("A price rises"), QStringLiteral("Surplus"),
                                                   QStringLiteral("Shortage"), QStringLiteral("Wages"), QStringLiteral("Interest")};
                          // Outlined subtitles when they vanish, boxed ones when they are held.
                          const CaptionStyle style = vanishes ? CaptionStyle::outlinedAtBottom : CaptionStyle::boxAtBottom;
                          // Paces in a fixed uneven order from 2.5 to 4.5 s.
                          auto length = [](int subtitle) { return 2.5 + 0.5 * double((subtitle * 3) % 5); };
                          // The lengths are 2.5, 4.0, 3.0, 4.5 and 3.5 s, repeating every five
                          // subtitles.
                          QList<DeckSlide> pictures;
                          int subtitle = 0;
                          double subtitleEnd = length(0);
                          bool pausing = false;
                          double slideStart = 0;
                          // Each half second, the slide under the subtitle
                          // shown then; the subtitles go on over slide
                          // changes, but where the speaker paused.
                          for (qsizetype index = 0; index < timing.size(); ++index) {
                              // A pause of 0 means the speaker talks up to the slide change.
                              const auto [slideSeconds, pauseSeconds] = timing[index];
                              const QImage slide = LectureDecks::textSlide(look, titles[index % titles.size()],
                                                                           {QStringLiteral("Part %1 of %2").arg(index + 1).arg(timing.size()),
                                                                            QStringLiteral("Read the graph from left to right")});
                              // Half-second pictures within the slide; the 0.01 keeps a step on
                              // the boundary from being counted twice.
                              for (double time = slideStart; time < slideStart + slideSeconds - 0.01; time += 0.5) {
                                  // The pause is the slide's last pauseSeconds: a 34-second slide
                                  // with a 9-second pause is paused from 25 s.
                                  const bool paused = pauseSeconds > 0 && time >= slideStart + slideSeconds - pauseSeconds - 0.01;
                                  // The state flips where the pause starts and again at the next
                                  // slide's first step. Each flip starts a fresh subtitle, so the
                                  // one held through the pause is new and so is the one after it.
                                  if (paused != pausing) {
                                      // One subtitle held through the pause (or none
                                      // shown); the next comes as the speaker goes on.
                                      ++subtitle;
                                      subtitleEnd = time + length(subtitle);
                                      pausing = paused;
                                  }
                                  // While talking, catches up on every subtitle that has ended;
                                  // while paused the subtitle stays.
                                  while (!paused && time >= subtitleEnd - 0.01) {
                                      ++subtitle;
                                      subtitleEnd += length(subtitle);
                                  }
                                  // When vanishing, a pause shows the slide bare.
                                  const QImage picture = paused && vanishes
                                      ? slide
                                      : withCaption(slide, QString::fromLatin1(subtitles[subtitle % std::size(subtitles)]), style);
                                  pictures.append({picture, 0.5});
                              }
                              slideStart += slideSeconds;
                          }
                          return pictures;
                      }};
    // One span per slide, the pause included.
    double start = 0;
    for (const auto& [slideSeconds, pauseSeconds] : timing) {
        recipe.spans.append({start, start + slideSeconds});
        start += slideSeconds;
    }
    return recipe;
}

DeckRecipe MotionDecks::countdownDeck(const char* name, const SlideLook& look)
{
    constexpr int countdownSeconds = 60;
    DeckRecipe recipe{name, [look] {
                          QList<DeckSlide> slides;
                          slides.append({LectureDecks::textSlide(look, QStringLiteral("Derivatives in practice"),
                                                                 {QStringLiteral("The product rule"), QStringLiteral("The chain rule")}),
                                         6});
                          slides.append({LectureDecks::textSlide(look, QStringLiteral("The product rule"),
                                                                 {QStringLiteral("(f g)' = f' g + f g'"), QStringLiteral("Mind both terms")}),
                                         8});
                          const QImage exercise = LectureDecks::textSlide(look, QStringLiteral("Exercise"),
                                                                          {QStringLiteral("Differentiate x^2 sin x"), QStringLiteral("Work on your own, then compare")});
                          // Sixty one-second pictures of the exercise, one for each second left.
                          for (int second = 0; second < countdownSeconds; ++second) {
                              QImage picture = exercise.copy();
                              QPainter painter(&picture);
                              writeLines(painter, look);
                              const int left = countdownSeconds - second;
                              // From "Time left 1:00" at second 0 down to "0:01", with seconds
                              // padded to two digits.
                              painter.drawText(52, 272, QStringLiteral("Time left %1:%2").arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0')));
                              // The bar under it, shrinking with the time left.
                              painter.fillRect(QRect(52, 284, 536, 12), QColor(222, 222, 222));
                              // Integer arithmetic: 536 pixels with 60 left, and 536 / 60, cut to
                              // 8, with 1 left.
                              painter.fillRect(QRect(52, 284, 536 * left / countdownSeconds, 12), QColor(70, 130, 200));
                              slides.append({picture, 1});
                          }
                          slides.append({LectureDecks::textSlide(look, QStringLiteral("Solution"), {QStringLiteral("2x sin x + x^2 cos x")}), 8});
                          slides.append({LectureDecks::textSlide(look, QStringLiteral("Summary"), {QStringLiteral("Differentiate each factor in turn")}), 6});
                          return slides;
                      }};
    // The countdown's sixty pictures make one span, from 14 to 74 s, between the two slides before
    // and the two after.
    recipe.spans = {{0, 6}, {6, 14}, {14, 14 + countdownSeconds}, {14 + countdownSeconds, 22 + countdownSeconds}, {22 + countdownSeconds, 28 + countdownSeconds}};
    return recipe;
}

DeckRecipe MotionDecks::slowZoomDeck(const char* name, const SlideLook& look)
{
    constexpr double seconds = 8;
    constexpr int slideCount = 7;
    DeckRecipe recipe{name, [look] {
                          QList<DeckSlide> slides;
                          for (int index = 0; index < slideCount; ++index) {
                              // Photographs (seeds 11, 13, 15, 17) on even slides, text slides on
                              // odd ones with the titles in turn.
                              if (index % 2 == 0) {
                                  slides.append({DrawnPictures::photograph(QSize(LectureDecks::width, LectureDecks::height), 11 + index), seconds});
                              } else {
                                  slides.append({LectureDecks::textSlide(look, QStringList{QStringLiteral("Coastal landforms"), QStringLiteral("River valleys"),
                                                                                           QStringLiteral("Glaciers")}[index / 2],
                                                                         {QStringLiteral("Shaped by water and ice"), QStringLiteral("over thousands of years"),
                                                                          QStringLiteral("The harder rock remains")}),
                                                 seconds});
                              }
                          }
                          return slides;
                      }};
    // Each slide is zoomed into by a fifth, about a point of its own: the
    // first, second and fifth for all their time, the others for five
    // seconds, then held. The camera takes the part of the slide that fills
    // the frame (frame numbers: ten a second).
    QStringList placed;
    // Corners in the order top left, top right, bottom left, bottom right, numbered 0 to 3 in the
    // option names.
    const QPointF frameCorners[] = {{0, 0}, {640, 0}, {0, 360}, {640, 360}};
    for (int corner = 0; corner < 4; ++corner) {
        for (const bool alongX : {true, false}) {
            // if(lt(in,end of slide 0),slide 0,if(lt(in,end of slide 1),...))
            QString expression;
            // Built from the last slide backwards, as pathExpression does, so each branch holds
            // until lt(in, the slide's last frame) fails.
            for (int index = slideCount - 1; index >= 0; --index) {
                // Each slide has its own zoom centre, for slide 0 at (320, 180 + 50) since sin 0 =
                // 0 and cos 0 = 1.
                const double centre = alongX ? 320 + 90 * std::sin(index * 1.7) : 180 + 50 * std::cos(index * 2.3);
                // 80 frames for slides 0, 1 and 4, which zoom for all their time, and 50 for the
                // rest, which then hold.
                const double zoomFrames = (index == 0 || index == 1 || index == 4 ? seconds : 5) * 10;
                const double cornerPlace = alongX ? frameCorners[corner].x() : frameCorners[corner].y();
                // The corner moves towards the centre to 1 / 1.2 of its distance. For slide 0 the
                // left corners go from x 0 to 320 − 320 / 1.2 ≈ 53.3 and the right ones from 640
                // to ≈ 586.7. The part taken shrinks to 533 pixels, a zoom of 1.2.
                const QString place = QStringLiteral("%1+(%2)/(1+0.2*clip((in-%3)/%4,0,1))")
                                          .arg(number(centre), number(cornerPlace - centre), number(index * seconds * 10), number(zoomFrames));
                // The last slide's branch stands bare; each earlier one wraps the expression so
                // far.
                expression = expression.isEmpty() ? place : QStringLiteral("if(lt(in,%1),%2,%3)").arg(number((index + 1) * seconds * 10), place, expression);
            }
            // Gives x0, y0, x1 and so on up to y3, each expression quoted so that its commas stay
            // inside it.
            placed.append(QStringLiteral("%1%2='%3'").arg(alongX ? QLatin1Char('x') : QLatin1Char('y')).arg(corner).arg(expression));
        }
    }
    // sense=source makes the four points mark the part of the source sent to the frame's corners,
    // and eval=frame evaluates the expressions again at each frame.
    recipe.camera = QStringLiteral("perspective=%1:sense=source:eval=frame").arg(placed.join(QLatin1Char(':')));
    return recipe;
}

DeckRecipe MotionDecks::presenterStandingDeck(const char* name, const SlideLook& look, int standingX)
{
    // The second slide runs from 8 to 44 s, outlasting the presenter's visit from 11 to 37 s.
    DeckRecipe recipe{name, [look] {
                          return QList<DeckSlide>{
                              {LectureDecks::textSlide(look, QStringLiteral("Photosynthesis"),
                                                       {QStringLiteral("Light is captured by chlorophyll"), QStringLiteral("Water is split, oxygen released")}),
                               8},
                              {LectureDecks::textSlide(look, QStringLiteral("The Calvin cycle"),
                                                       {QStringLiteral("Carbon dioxide is fixed"), QStringLiteral("into three-carbon sugars"),
                                                        QStringLiteral("using the energy of ATP")}),
                               36},
                              {LectureDecks::textSlide(look, QStringLiteral("Limiting factors"),
                                                       {QStringLiteral("Light, temperature and carbon"), QStringLiteral("dioxide set the rate")}),
                               8},
                          };
                      }};
    recipe.overlays = [standingX](const QString& folder) {
        // Walks in over the second slide at 11 s, stands in front of it from
        // 14 s to 34 s swaying a little, walks out by 37 s.
        DeckOverlay presenter = LectureDecks::still(folder, QStringLiteral("person"), LectureDecks::personPicture());
        // The walking pace in pixels a second: standing at 540 gives (650 − 540) / 3 ≈ 36.7, so
        // the walk in from 650 at 11 s reaches 540 at 14 s.
        const double pace = (650.0 - standingX) / 3;
        // Walks in until 14 s, sways 3 pixels each way every four seconds until 34 s, then walks
        // out at the same pace and is back at 650 at 37 s.
        presenter.x = QStringLiteral("if(lt(t,14),650-%2*(t-11),if(lt(t,34),%1+3*sin(2*PI*t/4),%1+%2*(t-34)))").arg(standingX).arg(pace, 0, 'f', 3);
        // Standing, the presenter rises and falls by a pixel over five seconds; walking, they bob
        // up to 3 pixels every half second.
        presenter.y = QStringLiteral("if(between(t,14,34),70+sin(2*PI*t/5),70+3*abs(sin(PI*t*2)))");
        presenter.fromSeconds = 11;
        presenter.toSeconds = 37;
        return QList<DeckOverlay>{presenter};
    };
    return recipe;
}

namespace {

// A code editor's window at 640 × 360: a tab, numbered lines, the caret
// after the given character of the given line, a status line.
// Drawn `scale` times as large (a sharper picture of the same window).
QImage editorPicture(const QStringList& lines, int caretLine, int caretColumn, bool caretShown, MotionDecks::EditorTheme theme, MotionDecks::Caret caret,
                     int scale = 1)
{
    const bool dark = theme == MotionDecks::EditorTheme::dark;
    // The picture is scale times 640 × 360, but painter.scale below keeps every coordinate in 640
    // × 360 units.
    QImage image(LectureDecks::width * scale, LectureDecks::height * scale, QImage::Format_RGB32);
    image.fill(dark ? QColor(32, 33, 40) : QColor(252, 252, 250));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(scale, scale);
    // A 26-pixel tab strip whose first 130 pixels, the open tab, take the editor's ground colour.
    painter.fillRect(0, 0, 640, 26, dark ? QColor(24, 25, 30) : QColor(232, 232, 236));
    painter.fillRect(0, 0, 130, 26, dark ? QColor(32, 33, 40) : QColor(252, 252, 250));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    painter.setFont(font);
    painter.setPen(dark ? QColor(200, 200, 210) : QColor(60, 60, 70));
    painter.drawText(14, 18, QStringLiteral("falling.py"));
    // The status bar takes rows 338 to 360; line and column show counted from 1.
    painter.fillRect(0, 338, 640, 22, QColor(40, 90, 160));
    painter.setPen(Qt::white);
    painter.drawText(500, 353, QStringLiteral("Ln %1, Col %2").arg(caretLine + 1).arg(caretColumn + 1));
    painter.drawText(14, 353, QStringLiteral("Python"));
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setPixelSize(15);
    painter.setFont(mono);
    const QFontMetrics metrics(mono);
    // Static, so both expressions are built once. A keyword matches only a whole piece.
    static const QRegularExpression keyword(QStringLiteral("^(def|return|for|in|import|print)$"));
    // Word runs or single other characters, so every character belongs to one piece and the
    // pieces' advances add up along the line.
    static const QRegularExpression pieces(QStringLiteral("(\\w+|\\W)"));
    for (qsizetype line = 0; line < lines.size(); ++line) {
        // Code baselines start at 50 and lie 21 pixels apart.
        const int baseline = 50 + int(line) * 21;
        painter.setPen(dark ? QColor(110, 110, 125) : QColor(150, 150, 160));
        // Line numbers are right-aligned in a 34-pixel column.
        painter.drawText(QRect(0, baseline - 15, 34, 20), Qt::AlignRight, QString::number(line + 1));
        int x = 50;
        QRegularExpressionMatchIterator match = pieces.globalMatch(lines[line]);
        while (match.hasNext()) {
            const QString piece = match.next().captured(1);
            if (dark)
                painter.setPen(keyword.match(piece).hasMatch() ? QColor(200, 120, 220) : QColor(220, 222, 228));
            else
                painter.setPen(keyword.match(piece).hasMatch() ? QColor(0, 60, 170) : QColor(40, 40, 48));
            painter.drawText(x, baseline, piece);
            x += metrics.horizontalAdvance(piece);
        }
        // The caret is drawn only on its line and only when shown; a caret line past the text
        // draws none.
        if (line == caretLine && caretShown) {
            // The caret stands after the width of the line's first caretColumn characters, from x
            // 50.
            const int caretX = 50 + metrics.horizontalAdvance(lines[line].left(caretColumn));
            const QColor ink = dark ? QColor(240, 240, 240) : QColor(20, 20, 20);
            // The bar is 2 × 18 pixels, and the block an m's width × 18 behind the glyphs' height.
            // The underline is an m's width × 2, just under the baseline.
            switch (caret) {
            case MotionDecks::Caret::bar:
                painter.fillRect(caretX, baseline - 14, 2, 18, ink);
                break;
            case MotionDecks::Caret::block:
                painter.fillRect(caretX, baseline - 14, metrics.horizontalAdvance(QLatin1Char('m')), 18, ink);
                break;
            case MotionDecks::Caret::underline:
                painter.fillRect(caretX, baseline + 2, metrics.horizontalAdvance(QLatin1Char('m')), 2, ink);
                break;
            }
        }
    }
    return image;
}

} // namespace

DeckRecipe MotionDecks::typingDeck(const char* name, double characterSeconds, EditorTheme theme, Caret caret, double slowestCharacterSeconds)
{
    // Four lines shown from the start; the groups below are typed after them.
    const QStringList shown{QStringLiteral("import math"), QString(), QStringLiteral("def fall_time(height):"),
                            QStringLiteral("    return math.sqrt(2 * height / 9.81)")};
    // Four groups, each one finished state; empty strings are blank lines.
    const QList<QStringList> groups{
        {QString(), QStringLiteral("def fall_speed(height):"), QStringLiteral("    return 9.81 * fall_time(height)")},
        {QString(), QStringLiteral("heights = [1, 5, 10, 50]")},
        {QStringLiteral("for h in heights:"), QStringLiteral("    print(h, fall_time(h))")},
        {QStringLiteral("    print(fall_speed(h))")},
    };
    // A character every characterSeconds, twice as long after a space,
    // half a second at the end of a line; the caret shows while typing and
    // blinks at half a second while the text holds.
    QList<DeckSlide> pictures;
    // The opening state is finished at 0.
    QList<double> finished{0};
    double time = 0;
    int typed = 0;
    QStringList lines = shown;
    // Half-second pictures with the caret alternately shown and hidden, starting shown: five
    // seconds give ten pictures.
    auto hold = [&](double seconds) {
        // The caret stands at the end of the last line.
        const int line = int(lines.size()) - 1;
        for (int half = 0; half < int(std::lround(seconds * 2)); ++half) {
            pictures.append({editorPicture(lines, line, int(lines[line].size()), half % 2 == 0, theme, caret), 0.5});
            time += 0.5;
        }
    };
    hold(4);
    for (const QStringList& group : groups) {
        for (const QString& text : group) {
            lines.append(QString());
            const int line = int(lines.size()) - 1;
            for (const QChar character : text) {
                // One picture per character typed, the caret after it.
                lines[line].append(character);
                // Between the fastest and the slowest pace, in a fixed
                // uneven order.
                const double pace = slowestCharacterSeconds > characterSeconds
                    ? characterSeconds + (slowestCharacterSeconds - characterSeconds) * double((typed++ * 7) % 11) / 10.0
                    : characterSeconds;
                // Uneven typing spreads the pace by (k × 7) mod 11 tenths of the gap: 0, 0.7, 0.3,
                // 1.0, 0.6 and so on. With 0.08 to 0.22 s the first characters take 0.08, 0.18,
                // 0.12, 0.22 and 0.16 s after rounding to hundredths; a space takes twice as long.
                // typed counts on only when the typing is uneven.
                const double seconds = std::round((character == QLatin1Char(' ') ? 2 * pace : pace) * 100) / 100;
                pictures.append({editorPicture(lines, line, int(lines[line].size()), true, theme, caret), seconds});
                time += seconds;
            }
            // Half a second at each line's end; a blank line gets only this picture.
            pictures.append({editorPicture(lines, line, int(lines[line].size()), true, theme, caret), 0.5});
            time += 0.5;
        }
        // A group's state is finished when its last line ends, before the hold.
        finished.append(time);
        hold(5);
    }
    DeckRecipe recipe{name, [pictures] { return pictures; }};
    // Spans from each finished state to the next, the last to the deck's end.
    recipe.spans = statesFinishedAt(finished, time);
    return recipe;
}

namespace {

// A terminal's lines, light on dark, a block caret after the last one when
// shown; a line "BAR <share>" is a progress bar filled to the share.
QImage terminalPicture(const QStringList& lines, bool caretShown)
{
    QImage image(LectureDecks::width, LectureDecks::height, QImage::Format_RGB32);
    image.fill(QColor(18, 20, 24));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setPixelSize(15);
    painter.setFont(mono);
    const QFontMetrics metrics(mono);
    for (qsizetype line = 0; line < lines.size(); ++line) {
        // Baselines from 28, 22 pixels apart.
        const int baseline = 28 + int(line) * 22;
        // Any line starting "BAR " is drawn as a bar and never as text, so it gets no caret.
        if (lines[line].startsWith(QStringLiteral("BAR "))) {
            const double share = lines[line].mid(4).toDouble();
            painter.fillRect(24, baseline - 9, 300, 5, QColor(60, 62, 70));
            // A share of 0.5 fills 150 of the 300 pixels and reads "9.1/18.2 MB".
            painter.fillRect(24, baseline - 9, int(300 * share), 5, QColor(220, 40, 120));
            painter.setPen(QColor(80, 200, 90));
            painter.drawText(336, baseline, QStringLiteral("%1/18.2 MB").arg(18.2 * share, 0, 'f', 1));
            continue;
        }
        painter.setPen(QColor(215, 218, 224));
        // Only the last line gets the block caret, right after its text.
        painter.drawText(14, baseline, lines[line]);
        if (line + 1 == lines.size() && caretShown)
            painter.fillRect(14 + metrics.horizontalAdvance(lines[line]), baseline - 13, metrics.horizontalAdvance(QLatin1Char('m')), 17,
                             QColor(215, 218, 224));
    }
    return image;
}

} // namespace

DeckRecipe MotionDecks::terminalDeck(const char* name)
{
    QList<DeckSlide> pictures;
    QList<double> finished{0};
    double time = 0;
    QStringList lines{QStringLiteral("$ ")};
    // Adds one picture and moves the clock on by its length.
    auto show = [&](bool caretShown, double seconds) {
        pictures.append({terminalPicture(lines, caretShown), seconds});
        time += seconds;
    };
    // Blinks the caret at half a second, starting shown.
    auto hold = [&](double seconds) {
        for (int half = 0; half < int(std::lround(seconds * 2)); ++half)
            show(half % 2 == 0, 0.5);
    };
    // 0.12 s per character, then half a second before the output.
    auto type = [&](const QString& command) {
        for (const QChar character : command) {
            lines.last().append(character);
            show(true, 0.12);
        }
        show(true, 0.5);
    };
    hold(4);
    type(QStringLiteral("pip download numpy"));
    lines.append(QStringLiteral("Collecting numpy"));
    // The caret stays hidden while the output comes.
    show(false, 0.6);
    lines.append(QStringLiteral("  Downloading numpy-1.26.4-cp311-manylinux.whl"));
    lines.append(QStringLiteral("BAR 0"));
    // Forty steps of 0.1 s fill the bar in four seconds, a fortieth at a time.
    for (int step = 1; step <= 40; ++step) {
        lines.last() = QStringLiteral("BAR %1").arg(step / 40.0);
        show(false, 0.1);
    }
    lines.append(QStringLiteral("Saved ./numpy-1.26.4-cp311-manylinux.whl"));
    lines.append(QStringLiteral("Successfully downloaded numpy"));
    lines.append(QStringLiteral("$ "));
    // Each state is finished when the prompt comes back.
    finished.append(time);
    hold(5);
    type(QStringLiteral("ls -l"));
    lines.append(QStringLiteral("-rw-r--r-- 1 ana ana 18232117 numpy-1.26.4-cp311-manylinux.whl"));
    lines.append(QStringLiteral("$ "));
    finished.append(time);
    hold(5);
    DeckRecipe recipe{name, [pictures] { return pictures; }};
    recipe.spans = statesFinishedAt(finished, time);
    return recipe;
}

DeckRecipe MotionDecks::sharpTypingDeck(const char* name, Caret caret, double characterSeconds, double slowestCharacterSeconds)
{
    // Drawn at twice the size, the same window in finer detail.
    constexpr int scale = 2;
    const QStringList typed{QStringLiteral("def mean(values):"), QStringLiteral("    total = sum(values)"),
                            QStringLiteral("    return total / len(values)"), QStringLiteral("print(mean([4, 8, 15, 16]))")};
    QList<DeckSlide> pictures;
    QList<double> finished{0};
    double time = 0;
    int count = 0;
    QStringList lines{QStringLiteral("# the mean of a list")};
    // The caret blinks at half a second while the text holds.
    auto hold = [&](double seconds) {
        const int line = int(lines.size()) - 1;
        for (int half = 0; half < int(std::lround(seconds * 2)); ++half) {
            pictures.append({editorPicture(lines, line, int(lines[line].size()), half % 2 == 0, EditorTheme::dark, caret, scale), 0.5});
            time += 0.5;
        }
    };
    hold(3);
    for (const QString& text : typed) {
        lines.append(QString());
        const int line = int(lines.size()) - 1;
        for (const QChar character : text) {
            lines[line].append(character);
            // No check that the slowest exceeds the fastest: equal values give a steady pace.
            // There is no doubling after spaces and no half second at a line's end, unlike
            // typingDeck; with 0.08 to 0.22 the first characters take 0.08, 0.18, 0.12, 0.22 and
            // 0.16 s.
            const double pace = characterSeconds + (slowestCharacterSeconds - characterSeconds) * double((count++ * 7) % 11) / 10.0;
            const double seconds = std::round(pace * 100) / 100;
            pictures.append({editorPicture(lines, line, int(lines[line].size()), true, EditorTheme::dark, caret, scale), seconds});
            time += seconds;
        }
        // Each line is its own state, finished with its last character.
        finished.append(time);
        hold(4);
    }
    DeckRecipe recipe{name, [pictures] { return pictures; }};
    recipe.spans = statesFinishedAt(finished, time);
    // 25 frames a second.
    recipe.framesPerSecond = 25;
    return recipe;
}

namespace {

// One piece of writing on the board.
struct BoardItem
{
    QString text;
    // The start of the text's baseline.
    QPoint place;
    // The marker stays on the board after this burst.
    bool markerRests;
};

// The whiteboard with the items written so far, the last of them as far as
// `share` of its width; the marker at the writing's end when shown.
QImage boardPicture(const QList<BoardItem>& items, qsizetype written, double share, bool markerShown)
{
    QImage image(LectureDecks::width, LectureDecks::height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Lit unevenly: brighter at the top left; an aluminium frame.
    QRadialGradient light(QPointF(200, 80), 700);
    // Bright at the top left, darker towards the far edges.
    light.setColorAt(0, QColor(246, 246, 242));
    light.setColorAt(1, QColor(196, 198, 194));
    // The gradient covers the whole picture, so no fill is needed first.
    painter.fillRect(image.rect(), light);
    painter.setPen(QPen(QColor(150, 150, 155), 8));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(image.rect().adjusted(4, 4, -4, -4));
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setItalic(true);
    font.setPixelSize(27);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    QPointF tip;
    // Items up to `written`, bounded by the item count.
    for (qsizetype index = 0; index <= written && index < items.size(); ++index) {
        const BoardItem& item = items[index];
        const int width = metrics.horizontalAdvance(item.text);
        // Earlier items show in full, the current one up to `share` of its width.
        const double shown = index == written ? share : 1.0;
        painter.save();
        // A clip from 2 pixels left of the start, 40 above the baseline to 20 below, as wide as
        // the share written, reveals the text left to right.
        painter.setClipRect(QRectF(item.place.x() - 2, item.place.y() - 40, width * shown + 2, 60));
        // Every third item is red, the others blue.
        painter.setPen(QPen(index % 3 == 2 ? QColor(170, 40, 40) : QColor(30, 60, 150), 2));
        painter.drawText(item.place, item.text);
        painter.restore();
        // The tip follows the last item drawn, 8 pixels above its baseline at the end of what is
        // written.
        tip = QPointF(item.place.x() + width * shown, item.place.y() - 8);
    }
    if (markerShown) {
        // A marker held at its tip, leaning to the right.
        painter.translate(tip);
        // The marker leans 30 degrees, its body drawn from the tip outwards with a blue band near
        // its far end.
        painter.rotate(30);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(40, 40, 45));
        painter.drawRoundedRect(QRectF(-5, -2, 11, 70), 4, 4);
        painter.setBrush(QColor(30, 60, 150));
        painter.drawRect(QRectF(-4, 45, 9, 20));
    }
    return image;
}

} // namespace

DeckRecipe MotionDecks::whiteboardDeck(const char* name, double stepSeconds, double restSeconds)
{
    const QList<BoardItem> items{
        {QStringLiteral("Forces and motion"), QPoint(40, 60), false},
        {QStringLiteral("F = m a"), QPoint(60, 120), true},
        {QStringLiteral("weight = m g"), QPoint(60, 175), false},
        {QStringLiteral("g = 9.81 m/s\u00b2"), QPoint(340, 175), true},
        {QStringLiteral("friction opposes motion"), QPoint(60, 235), false},
        {QStringLiteral("net force \u2192 acceleration"), QPoint(60, 290), true},
        {QStringLiteral("(Newton 2)"), QPoint(430, 290), false},
    };
    // The title is on the board from the start; each other item is written
    // after the one before has held.
    QList<DeckSlide> pictures{{boardPicture(items, 0, 1.0, false), 3}};
    QList<double> finished{0};
    double time = 3;
    // Items from the second on: the title is there from the start.
    for (qsizetype index = 1; index < items.size(); ++index) {
        // Twenty steps plus one per character: "F = m a" takes 27 steps.
        const int steps = 20 + int(items[index].text.size());
        for (int step = 1; step <= steps; ++step) {
            pictures.append({boardPicture(items, index, double(step) / steps, true), stepSeconds});
            time += stepSeconds;
        }
        // An item's state is finished when its writing ends, before its rest.
        finished.append(time);
        // The rest picture shows the marker only where the item says so.
        pictures.append({boardPicture(items, index, 1.0, items[index].markerRests), restSeconds});
        time += restSeconds;
    }
    DeckRecipe recipe{name, [pictures] { return pictures; }};
    // Spans from each finished item to the next, the last to the deck's end.
    recipe.spans = statesFinishedAt(finished, time);
    // A camera filming the board: noise and a vignette.
    recipe.camera = QStringLiteral("vignette=PI/6,noise=alls=6:allf=t");
    return recipe;
}

} // namespace vellumark::test
