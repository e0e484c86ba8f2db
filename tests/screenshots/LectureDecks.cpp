/*
 * Draws synthetic lecture slides with QPainter, gathers them into deck recipes and renders each
 * deck to an MP4 with ffmpeg for the screenshot tests. The drawing helpers (text, code, charts,
 * tables, diagrams, a person) each return one picture, and the deck builders call them inside a
 * lambda held by the recipe, pairing every picture with a duration in seconds. makeVideo calls
 * that lambda, writes the pictures as PNG files into the given folder and records the expected
 * time span of each slide. It then builds one ffmpeg filter graph that joins the slides, lays any
 * overlays on top and applies an optional camera chain. Overlays come from still pictures, drawn
 * frame loops or a lavfi source, and filmedProjection supplies a camera chain that makes a deck
 * look filmed off a projector screen.
 */
#include "LectureDecks.h"

#include "MediaFixtures.h"

#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>

namespace vellumark::test {

namespace {

// Canvas size for every slide; blank() uses it, so every helper that starts from blank() paints on
// a picture of exactly this size.
const QSize frame(LectureDecks::width, LectureDecks::height);

// Starts each slide as an opaque RGB32 picture filled with the look's ground colour, which the
// caller then paints over.
QImage blank(const SlideLook& look)
{
    QImage image(frame, QImage::Format_RGB32);
    image.fill(look.ground);
    return image;
}

// Places the title's baseline at 28 + titlePixels at x 40, so the title's top sits about 28 pixels
// below the frame's top; textSlide and table lay out their body below this same reference.
void drawTitle(QPainter& painter, const SlideLook& look, const QString& title)
{
    QFont font(look.family);
    font.setPixelSize(look.titlePixels);
    font.setBold(look.boldTitle);
    painter.setFont(font);
    painter.setPen(look.titleInk);
    painter.drawText(40, 28 + look.titlePixels, title);
}

// Fixed-point notation with three decimals, so a value never appears in exponent form inside an
// ffmpeg expression: 1.5 becomes "1.500" and 0.0001 becomes "0.000".
QString number(double value)
{
    return QString::number(value, 'f', 3);
}

} // namespace

// Draws the title, then the body lines at x 52, one line every two line heights. With titlePixels
// 30 and linePixels 20 the title baseline is at 58 and the body baselines at 108, 148, 188; lines
// that fall below the frame are clipped by the painter.
QImage LectureDecks::textSlide(const SlideLook& look, const QString& title, const QStringList& lines)
{
    QImage image = blank(look);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    drawTitle(painter, look, title);
    QFont font(look.family);
    font.setPixelSize(look.linePixels);
    painter.setFont(font);
    painter.setPen(look.ink);
    int y = 28 + look.titlePixels * 2 + look.linePixels;
    for (const QString& line : lines) {
        painter.drawText(52, y, line);
        y += look.linePixels * 2;
    }
    return image;
}

// Draws its own title at x 32 in the monospace family, then colours the listing token by token.
// Each line is split into runs of word characters and single other characters, and each piece is
// drawn at a running x advanced by the font's measured width, so every space is its own piece and
// indentation is kept. Pieces that exactly match a keyword are drawn in purple, everything else in
// the look's ink.
QImage LectureDecks::codeSlide(const SlideLook& look, const QString& title, const QStringList& code)
{
    QImage image = blank(look);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(look.titlePixels);
    painter.setFont(font);
    painter.setPen(look.titleInk);
    painter.drawText(32, 12 + look.titlePixels, title);
    font.setPixelSize(look.linePixels);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    // The pattern is anchored at both ends and is only ever matched against one whole piece, so
    // "for" matches but "format" or "sorted" do not.
    static const QRegularExpression keyword(QStringLiteral("^(def|return|for|in|if|else|while|import|from|and|not)$"));
    static const QRegularExpression pieces(QStringLiteral("(\\w+|\\W)"));
    // Divides the space below the title by at least 13, so every listing of 13 lines or fewer uses
    // the same spacing and existing lines stay put when lines are edited or added; only longer
    // listings are squeezed closer.
    const int lineStep = (height - 40 - look.titlePixels) / std::max<qsizetype>(13, code.size());
    int y = 28 + look.titlePixels + lineStep;
    for (const QString& line : code) {
        int x = 32;
        QRegularExpressionMatchIterator match = pieces.globalMatch(line);
        while (match.hasNext()) {
            const QString piece = match.next().captured(1);
            painter.setPen(keyword.match(piece).hasMatch() ? QColor(150, 40, 160) : look.ink);
            painter.drawText(x, y, piece);
            x += metrics.horizontalAdvance(piece);
        }
        y += lineStep;
    }
    return image;
}

// Draws axes along the bottom and left of a 500 × 210 area, then one bar per height, each height a
// fraction of the area's height. For QRect(70, 90, 500, 210) bottom() is 299; with five heights
// each slot is 100 pixels, a bar starts 20 pixels into its slot and is 60 wide, and 0.30 gives a
// bar round(63) = 63 pixels tall rising from y 299.
QImage LectureDecks::barChart(const SlideLook& look, const QString& title, const QString& caption, const QList<double>& heights)
{
    QImage image = blank(look);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    drawTitle(painter, look, title);
    const QRect area(70, 90, 500, 210);
    painter.setPen(QPen(look.ink, 2));
    painter.drawLine(area.bottomLeft(), area.bottomRight());
    painter.drawLine(area.bottomLeft(), area.topLeft());
    // Integer division: with three heights the slot is 166 pixels and 2 pixels at the right edge
    // stay unused.
    const int slot = area.width() / int(heights.size());
    for (qsizetype index = 0; index < heights.size(); ++index) {
        const int barHeight = int(std::round(heights[index] * area.height()));
        // Hues step 30 degrees from 200, so five bars get 200, 230, 260, 290 and 320; the modulo
        // wraps longer lists back below 360.
        const QColor fill = QColor::fromHsv(int(200 + 30 * index) % 360, 150, 190);
        painter.fillRect(area.left() + int(index) * slot + slot / 5, area.bottom() - barHeight, slot * 3 / 5, barHeight, fill);
    }
    QFont font(look.family);
    font.setPixelSize(look.linePixels * 4 / 5);
    painter.setFont(font);
    painter.setPen(look.ink);
    // The caption sits at a fixed baseline of 338, below the chart area, at four fifths of the
    // body size.
    painter.drawText(70, 338, caption);
    return image;
}

// Draws bars for raw values on a fixed 0–400 scale with a labelled y axis, each bar's value above
// it and a letter below. For QRect(90, 100, 480, 200) bottom() is 299, so tick 100 lies at 299 −
// 50 = 249 and a value of 240 makes a bar 120 pixels tall; integer arithmetic truncates, so 90
// gives 45.
QImage LectureDecks::labelledBarChart(const SlideLook& look, const QString& title, const QList<int>& values)
{
    QImage image = blank(look);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    drawTitle(painter, look, title);
    const QRect area(90, 100, 480, 200);
    QFont font(look.family);
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(QPen(look.ink, 1));
    // Five ticks at 0, 100, 200, 300 and 400, each label right-aligned in a 40-pixel box ending 10
    // pixels left of the axis and vertically centred on the tick.
    for (int tick = 0; tick <= 400; tick += 100) {
        const int y = area.bottom() - tick * area.height() / 400;
        painter.drawLine(area.left() - 5, y, area.left(), y);
        painter.drawText(QRect(area.left() - 50, y - 8, 40, 16), Qt::AlignRight | Qt::AlignVCenter, QString::number(tick));
    }
    painter.setPen(QPen(look.ink, 2));
    painter.drawLine(area.bottomLeft(), area.bottomRight());
    painter.drawLine(area.bottomLeft(), area.topLeft());
    // With four values each slot is 120 pixels and each bar is 60 wide, starting 30 pixels into
    // its slot, so the first bar spans x 120 to 180.
    const int slot = area.width() / int(values.size());
    for (qsizetype index = 0; index < values.size(); ++index) {
        const int barHeight = values[index] * area.height() / 400;
        const QRect bar(area.left() + int(index) * slot + slot / 4, area.bottom() - barHeight, slot / 2, barHeight);
        painter.fillRect(bar, QColor(70, 110, 180));
        painter.setPen(look.ink);
        // The value label's box is 20 pixels wider than the bar and sits 20 pixels above its top,
        // so three-digit numbers fit over a narrow bar.
        painter.drawText(QRect(bar.left() - 10, bar.top() - 20, bar.width() + 20, 18), Qt::AlignCenter, QString::number(values[index]));
        // Bars are lettered A, B, C, … in list order, just under the bottom axis.
        painter.drawText(QRect(bar.left(), area.bottom() + 4, bar.width(), 18), Qt::AlignCenter, QString(QChar(char16_t(u'A' + index))));
    }
    return image;
}

// Draws a ruled table with three cell columns bounded by x 60, 300, 450 and 590. A row with more
// than three cells shows only the first three, and a shorter row leaves the remaining cells empty.
// Each row is two line heights tall with a rule along its top, and a final rule closes the last
// row, so n rows get n + 1 rules.
QImage LectureDecks::table(const SlideLook& look, const QString& title, const QList<QStringList>& rows)
{
    QImage image = blank(look);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    drawTitle(painter, look, title);
    QFont font(look.family);
    font.setPixelSize(look.linePixels);
    painter.setFont(font);
    const int rowPixels = look.linePixels * 2;
    const int top = 28 + look.titlePixels * 2;
    const QList<int> columns{60, 300, 450, 590};
    for (qsizetype index = 0; index < rows.size(); ++index) {
        const int y = top + int(index) * rowPixels;
        painter.setPen(QPen(look.ink, 1));
        painter.drawLine(columns.first(), y, columns.last(), y);
        for (qsizetype column = 0; column < rows[index].size() && column + 1 < columns.size(); ++column) {
            // Each cell is inset 8 pixels on both sides of its column bounds; the middle column is
            // 150 − 16 = 134 pixels wide.
            const QRect cell(columns[column] + 8, y, columns[column + 1] - columns[column] - 16, rowPixels);
            // The first column is left-aligned for names; the others are right-aligned so the
            // numbers line up on their right edge.
            painter.drawText(cell, (column == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter, rows[index][column]);
        }
    }
    painter.drawLine(columns.first(), top + int(rows.size()) * rowPixels, columns.last(), top + int(rows.size()) * rowPixels);
    return image;
}

// Draws a filled area under a polyline: the path starts at the bottom-left corner, visits one
// point per value spread evenly across the 500-pixel width, drops to the bottom-right corner and
// closes. With seven values the step is 500 / 6 ≈ 83.3 pixels, and a value of 1.0 reaches the
// area's top edge.
QImage LectureDecks::areaChart(const SlideLook& look, const QString& title, const QList<double>& values)
{
    QImage image = blank(look);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    drawTitle(painter, look, title);
    const QRect area(90, 80, 500, 230);
    QPainterPath curve;
    curve.moveTo(area.bottomLeft());
    const double step = double(area.width()) / double(values.size() - 1);
    for (qsizetype index = 0; index < values.size(); ++index)
        curve.lineTo(area.left() + step * double(index), area.bottom() - values[index] * area.height());
    curve.lineTo(area.bottomRight());
    curve.closeSubpath();
    painter.setPen(QPen(look.titleInk, 2));
    painter.setBrush(QColor(90, 150, 210));
    // The outline is stroked in the title ink over the blue fill; the axes are drawn afterwards so
    // they stay visible on top of the area.
    painter.drawPath(curve);
    painter.setPen(QPen(look.ink, 2));
    painter.drawLine(area.bottomLeft(), area.bottomRight());
    painter.drawLine(area.bottomLeft(), area.topLeft());
    QFont font(look.family);
    font.setPixelSize(12);
    painter.setFont(font);
    // The y labels 0 to 200 are fixed text at five evenly spaced heights and do not depend on the
    // values.
    for (int tick = 0; tick <= 4; ++tick) {
        const int y = area.bottom() - tick * area.height() / 4;
        painter.drawText(48, y + 5, QString::number(tick * 50));
    }
    // Every second point gets a year label counting from 2016, so seven values are labelled 2016,
    // 2018, 2020 and 2022, each shifted 14 pixels left to sit roughly centred under its point.
    for (qsizetype index = 0; index < values.size(); index += 2)
        painter.drawText(int(area.left() + step * double(index)) - 14, area.bottom() + 20, QString::number(2016 + index));
    return image;
}

// Draws each series as an open polyline across the full width of a 480 × 210 area, with values as
// fractions of its height and fixed labels 0 to 100 at the quarters. Each series computes its own
// step, so series of different lengths all span the whole width; colours cycle through four, so a
// fifth series would reuse the first colour.
QImage LectureDecks::lineChart(const SlideLook& look, const QString& title, const QList<QList<double>>& series)
{
    QImage image = blank(look);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    drawTitle(painter, look, title);
    const QRect area(90, 90, 480, 210);
    painter.setPen(QPen(look.ink, 2));
    painter.drawLine(area.bottomLeft(), area.bottomRight());
    painter.drawLine(area.bottomLeft(), area.topLeft());
    QFont font(look.family);
    font.setPixelSize(12);
    painter.setFont(font);
    for (int tick = 0; tick <= 4; ++tick)
        painter.drawText(56, area.bottom() - tick * area.height() / 4 + 5, QString::number(tick * 25));
    const QColor colours[] = {QColor(200, 60, 50), QColor(40, 110, 200), QColor(40, 150, 70), QColor(170, 90, 190)};
    for (qsizetype index = 0; index < series.size(); ++index) {
        const QList<double>& values = series[index];
        const double step = double(area.width()) / double(values.size() - 1);
        QPainterPath line;
        for (qsizetype point = 0; point < values.size(); ++point) {
            const QPointF place(area.left() + step * double(point), area.bottom() - values[point] * area.height());
            // The first point starts the path so no segment runs in from the origin.
            if (point == 0)
                line.moveTo(place);
            else
                line.lineTo(place);
        }
        painter.setPen(QPen(colours[index % 4], 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(line);
    }
    return image;
}

// Draws the arrows first and the nodes after, so the filled circles cover the arrow ends. Each
// arrow runs between two node centres shortened by the radius at both ends, so it starts and stops
// on the circle outlines, and ends in a filled triangle 10 pixels long and 10 wide. Arrow pairs
// are indices into nodes, and nodes are lettered A, B, C, … in list order.
QImage LectureDecks::diagram(const SlideLook& look, const QString& title, const QList<QPoint>& nodes, const QList<std::pair<int, int>>& arrows)
{
    QImage image = blank(look);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    drawTitle(painter, look, title);
    constexpr double radius = 22;
    painter.setPen(QPen(look.ink, 2));
    for (const auto& [from, to] : arrows) {
        const QLineF centres(nodes[from], nodes[to]);
        // Unit vector from the first centre to the second, used to step the radius in from both
        // ends and to build the arrowhead.
        const QPointF direction = (centres.p2() - centres.p1()) / centres.length();
        const QPointF start = centres.p1() + direction * radius;
        const QPointF end = centres.p2() - direction * radius;
        painter.drawLine(start, end);
        // The direction turned by 90 degrees; ±5 along it gives the arrowhead's two back corners.
        const QPointF across(-direction.y(), direction.x());
        painter.setBrush(look.ink);
        painter.drawPolygon(QPolygonF{end, end - direction * 10 + across * 5, end - direction * 10 - across * 5});
    }
    QFont font(look.family);
    font.setPixelSize(18);
    font.setBold(true);
    painter.setFont(font);
    for (qsizetype index = 0; index < nodes.size(); ++index) {
        painter.setPen(QPen(look.ink, 2));
        // Node fills step 50 degrees in hue from 40 with low saturation and high value, so
        // neighbouring nodes differ in colour while the black letters stay readable.
        painter.setBrush(QColor::fromHsv(int(40 + 50 * index) % 360, 70, 245));
        painter.drawEllipse(QPointF(nodes[index]), radius, radius);
        painter.drawText(QRectF(nodes[index].x() - radius, nodes[index].y() - radius, 2 * radius, 2 * radius), Qt::AlignCenter,
                         QString(QChar(u'A' + int(index))));
    }
    return image;
}

// Draws a figure on a transparent ARGB background so only the figure itself covers the slide when
// overlaid: a skin-coloured head at the top and a rounded body from y 65 to the bottom, crossed by
// stripes every 14 pixels that each fall 6 pixels from left to right.
QImage LectureDecks::personPicture()
{
    // A person in a striped jumper, 120 × 280 pixels.
    QImage person(120, 280, QImage::Format_ARGB32);
    person.fill(Qt::transparent);
    QPainter painter(&person);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(200, 160, 130));
    painter.drawEllipse(35, 0, 50, 60);
    painter.setBrush(QColor(70, 80, 110));
    painter.drawRoundedRect(0, 65, 120, 215, 20, 20);
    painter.setPen(QPen(QColor(150, 60, 60), 4));
    for (int y = 80; y < 280; y += 14)
        painter.drawLine(5, y, 115, y + 6);
    return person;
}

// Saves the picture as folder/name.png and returns an overlay that feeds it to ffmpeg as a plain
// input placed at the top-left corner. onePicture makes makeVideo repeat its single frame for the
// whole video; callers move it by replacing x or y with ffmpeg expressions.
DeckOverlay LectureDecks::still(const QString& folder, const QString& name, const QImage& picture)
{
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    // EXPECT_TRUE records a failed save as a test failure but still returns the overlay, so the
    // run goes on.
    EXPECT_TRUE(picture.save(path));
    DeckOverlay overlay{{QStringLiteral("-i"), path}, QStringLiteral("0"), QStringLiteral("0")};
    overlay.onePicture = true;
    return overlay;
}

// Builds the camera chain that filmedDeck applies after all overlays: the deck is shrunk into a
// dark 640 × 360 frame, warped onto a keystoned quadrilateral that trembles, then given a
// vignette, changing exposure and grain that changes every frame.
QString LectureDecks::filmedProjection(double tremblePixels, double exposureSwing, double lightDrift)
{
    // The slide fills most of the frame, a darker room around it, its top
    // narrower (keystone). The tremble moves every corner alike: two slow
    // swings in each direction.
    const QString dx = QStringLiteral("%1*(0.8*sin(in*0.81)+0.6*sin(in*2.33+1))").arg(number(tremblePixels));
    const QString dy = QStringLiteral("%1*(0.8*sin(in*0.67+2)+0.6*sin(in*1.91))").arg(number(tremblePixels));
    // Corners in the perspective filter's order: top-left, top-right, bottom-left, bottom-right.
    // The top edge spans 36 to 604 (568 pixels) and the bottom edge 18 to 622 (604 pixels), which
    // gives the keystone; with sense=destination these are where the input's corners land.
    const QPoint corners[] = {{36, 24}, {604, 12}, {18, 342}, {622, 352}};
    QStringList placed;
    for (int index = 0; index < 4; ++index) {
        // Produces one entry per corner such as x0='36+<dx>':y0='24+<dy>'; the entries are joined
        // with colons into the perspective filter's options below.
        placed.append(QStringLiteral("x%1='%2+%3':y%1='%4+%5'").arg(index).arg(corners[index].x()).arg(dx).arg(corners[index].y()).arg(dy));
    }
    // A swing with a 3.7-second period; eq adds it to contrast and half of it to brightness, so
    // exposureSwing 0.1 moves contrast between 0.9 and 1.1 and brightness by ±0.05.
    const QString swing = QStringLiteral("%1*sin(2*PI*t/3.7)").arg(number(exposureSwing));
    // Uneven light that drifts: the bright spot wanders over the screen and
    // the exposure follows slowly, over tens of seconds.
    const QString vignette = lightDrift > 0
        ? QStringLiteral("vignette=angle=PI/5:x0='w/2+w*0.12*sin(t/6)':y0='h/2+h*0.08*cos(t/9)':eval=frame")
        : QStringLiteral("vignette=PI/5");
    // A brightness drift with a 23-second period and amplitude lightDrift; with lightDrift 0 the
    // term is "0.000*sin(...)" and adds nothing.
    const QString drift = QStringLiteral("%1*sin(2*PI*t/23)").arg(number(lightDrift));
    // Scaling to 576 × 324 and padding at offset 32, 18 leaves even margins of 0x383838 grey
    // around the slide before the warp; eq with eval=frame re-evaluates its t-dependent
    // expressions on every frame, and noise with allf=t changes the grain over time.
    return QStringLiteral("scale=576:324,pad=640:360:32:18:color=0x383838,perspective=%1:sense=destination:eval=frame,"
                          "%2,eq=contrast='1+%3':brightness='0.5*%3+%4':eval=frame,noise=alls=7:allf=t")
        .arg(placed.join(QLatin1Char(':')), vignette, swing, drift);
}

// Returns an overlay for one moving kind, placed at place and shown between the two times. The
// automaton kind writes no files: it reads ffmpeg's lavfi cellauto source with rule 110 at 10
// frames a second and a fixed seed, so each run gives the same pattern. The other kinds draw 20
// pictures into the folder and feed them back as a looped image sequence.
DeckOverlay LectureDecks::animation(const QString& folder, Animation kind, QSize size, QPoint place, double fromSeconds, double toSeconds)
{
    DeckOverlay overlay;
    overlay.x = QString::number(place.x());
    overlay.y = QString::number(place.y());
    overlay.fromSeconds = fromSeconds;
    overlay.toSeconds = toSeconds;
    if (kind == Animation::automaton) {
        overlay.input = {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                         QStringLiteral("cellauto=s=%1x%2:rule=110:rate=10:random_fill_ratio=0.5:random_seed=7")
                             .arg(size.width())
                             .arg(size.height())};
        return overlay;
    }
    // Twenty drawn pictures, two seconds at ten a second, looped.
    const QString stem = folder + QStringLiteral("/animation%1_").arg(int(kind));
    constexpr int count = 20;
    for (int index = 0; index < count; ++index) {
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(QColor(236, 240, 248));
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        // Phase runs from 0 to 2π · 19/20 over the loop, so motion that is periodic in phase
        // continues smoothly from frame 19 back to frame 0.
        const double phase = 2 * M_PI * index / count;
        const QPointF centre(size.width() / 2.0, size.height() / 2.0);
        const double radius = std::min(size.width(), size.height()) * 0.4;
        switch (kind) {
        // Six 30-degree sectors 60 degrees apart, turned by phase/3, so one loop turns the wheel a
        // third of a turn; drawPie takes angles in sixteenths of a degree, hence the factor of 16.
        case Animation::wheel:
            painter.setPen(Qt::NoPen);
            for (int spoke = 0; spoke < 6; ++spoke) {
                const double angle = phase / 3 + spoke * M_PI / 3;
                painter.setBrush(QColor::fromHsv(spoke * 60, 200, 210));
                painter.drawPie(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), int(angle * 180 / M_PI * 16), 30 * 16);
            }
            break;
        case Animation::ball: {
            // x follows a triangle wave: index 0 gives 0.85 of the width, index 10 gives 0.15 and
            // index 19 gives 0.78. The height follows |sin 2φ|, which has four humps per loop, so
            // the ball bounces four times per loop and touches down at 0.85 of the picture's
            // height.
            const double x = size.width() * (0.15 + 0.7 * std::abs(std::fmod(index / 10.0, 2.0) - 1.0));
            const double y = size.height() * (0.85 - 0.7 * std::abs(std::sin(phase * 2)));
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(40, 120, 70));
            painter.drawEllipse(QPointF(x, y), radius / 3, radius / 3);
            break;
        }
        case Animation::speaker: {
            // A head that sways and talks over a dark shirt.
            picture.fill(QColor(60, 70, 90));
            // The head is centred 10 % of the height above the middle, sways ±4 pixels once per
            // loop and bobs ±2 pixels twice; below, the mouth's height follows |sin 3φ|, so it
            // opens and closes six times per loop.
            const QPointF head = centre + QPointF(4 * std::sin(phase), 2 * std::sin(2 * phase) - size.height() * 0.1);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(210, 170, 140));
            painter.drawEllipse(head, radius * 0.55, radius * 0.7);
            painter.setBrush(QColor(90, 40, 40));
            painter.drawEllipse(head + QPointF(0, radius * 0.35), radius * 0.2, radius * (0.04 + 0.1 * std::abs(std::sin(phase * 3))));
            painter.setBrush(QColor(30, 30, 40));
            painter.drawEllipse(head + QPointF(-radius * 0.2, -radius * 0.1), radius * 0.06, radius * 0.06);
            painter.drawEllipse(head + QPointF(radius * 0.2, -radius * 0.1), radius * 0.06, radius * 0.06);
            break;
        }
        case Animation::automaton:
            break;
        }
        // Ends painting before the picture is saved, so the file holds the finished frame; each
        // pass of the loop has its own painter and picture.
        painter.end();
        // Zero-pads the index to three digits (7 becomes 007), matching the %03d pattern the input
        // uses below.
        EXPECT_TRUE(picture.save(stem + QStringLiteral("%1.png").arg(index, 3, 10, QLatin1Char('0'))));
    }
    // The image sequence is read at 10 pictures a second and -loop 1 restarts it at its end, so
    // the two-second loop runs as long as the overlay is shown.
    overlay.input = {QStringLiteral("-framerate"), QStringLiteral("10"), QStringLiteral("-loop"), QStringLiteral("1"), QStringLiteral("-i"),
                     stem + QStringLiteral("%03d.png")};
    return overlay;
}

// Renders a recipe to folder/deck.mp4 and returns the slide spans together with the path, which
// stays empty when ffmpeg fails. The filter graph labels the joined slides [s0], passes them
// through one overlay step per overlay ([s0] → [s1] → …), then through the camera chain and into
// yuv420p as [v].
DeckVideo LectureDecks::makeVideo(const QString& folder, const DeckRecipe& recipe)
{
    const QList<DeckSlide> slides = recipe.slides();
    DeckVideo video;
    video.spans = recipe.spans;
    double start = 0;
    for (const DeckSlide& slide : slides) {
        // Without spans from the recipe, each slide gets its own span from the running start time:
        // slides of 4, 4 and 3 seconds give 0–4, 4–8 and 8–11, each carrying its repeatsEarlier
        // flag. Recipes that set spans keep theirs. After the loop start holds the total length.
        if (recipe.spans.isEmpty())
            video.spans.append({start, start + slide.seconds, slide.repeatsEarlier});
        start += slide.seconds;
    }
    QStringList arguments;
    QString chain;
    const QString rate = QString::number(recipe.framesPerSecond);
    // With a single slide there is nothing to fade into, so the fade is dropped.
    const double fade = slides.size() > 1 ? recipe.fadeSeconds : 0;
    // ffmpeg opens every input at once: a long run of pictures (typing,
    // writing) is one list of them.
    const bool asList = fade == 0 && slides.size() > 24;
    // This path is taken only without fades, since the concat demuxer joins the pictures back to
    // back with no transition.
    if (asList) {
        QString list = QStringLiteral("ffconcat version 1.0\n");
        for (qsizetype index = 0; index < slides.size(); ++index) {
            const QString still = QStringLiteral("slide%1.png").arg(index);
            EXPECT_TRUE(slides[index].picture.save(folder + QLatin1Char('/') + still));
            // Each entry names the picture relative to the list file, so the list and the PNG
            // files have to stay together in the folder.
            list += QStringLiteral("file '%1'\nduration %2\n").arg(still).arg(slides[index].seconds);
        }
        // The last picture's time counts only when it is listed again.
        list += QStringLiteral("file 'slide%1.png'\n").arg(slides.size() - 1);
        QFile file(folder + QStringLiteral("/slides.txt"));
        // Counts as written only when the file opens and all bytes of the list are written.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(list.toUtf8()) == list.toUtf8().size());
        file.close();
        // -safe 0 relaxes the concat demuxer's checks on the file names listed in it.
        arguments << QStringLiteral("-f") << QStringLiteral("concat") << QStringLiteral("-safe") << QStringLiteral("0") << QStringLiteral("-i")
                  << file.fileName();
        // The concatenated input is resampled to the deck's frame rate and trimmed to the summed
        // slide time, which cuts off the repeated last entry.
        chain += QStringLiteral("[0:v]fps=%1,trim=duration=%2[s0]").arg(rate).arg(start);
    }
    // Otherwise each slide becomes its own looped still input, cut by -t to its length.
    for (qsizetype index = 0; index < slides.size() && !asList; ++index) {
        const QString still = folder + QStringLiteral("/slide%1.png").arg(index);
        EXPECT_TRUE(slides[index].picture.save(still));
        // With fades, each slide's input is longer by the halves of the
        // fades it takes part in.
        const double length = slides[index].seconds + (index > 0 ? fade / 2 : 0) + (index + 1 < slides.size() ? fade / 2 : 0);
        arguments << QStringLiteral("-loop") << QStringLiteral("1") << QStringLiteral("-framerate") << rate << QStringLiteral("-t")
                  << QString::number(length) << QStringLiteral("-i") << still;
    }
    // Chains xfade filters; each fade starts half a fade before the running sum of the earlier
    // slides' times, so it is centred on the boundary. With 4-second slides and fade 1 the first
    // fade runs 3.5–4.5 s and gives an 8.5-second stream, and the next starts at 7.5 s; three
    // slides total 4.5 + 5 + 4.5 − 2 = 12 s, the sum of their times.
    if (fade > 0) {
        QString joined = QStringLiteral("[0:v]");
        double end = 0;
        for (qsizetype index = 1; index < slides.size(); ++index) {
            end += slides[index - 1].seconds;
            chain += QStringLiteral("%1[%2:v]xfade=transition=fade:duration=%3:offset=%4[j%2];").arg(joined).arg(index).arg(fade).arg(end - fade / 2);
            joined = QStringLiteral("[j%1]").arg(index);
        }
        // The null filter renames the last joined stream to [s0], the same label the other paths
        // produce.
        chain += joined + QStringLiteral("null[s0]");
    } else if (!asList) {
        // Without fades the concat filter joins all slide inputs in order.
        for (qsizetype index = 0; index < slides.size(); ++index)
            chain += QStringLiteral("[%1:v]").arg(index);
        chain += QStringLiteral("concat=n=%1:v=1:a=0[s0]").arg(slides.size());
    }
    // Overlays are only created at this point, with the folder, so their pictures are written next
    // to the slide files.
    const QList<DeckOverlay> overlays = recipe.overlays ? recipe.overlays(folder) : QList<DeckOverlay>();
    // Overlay input numbers follow the slide inputs: the first overlay is input 1 after the single
    // concat list, otherwise its number equals the slide count.
    int input = asList ? 1 : int(slides.size());
    for (qsizetype index = 0; index < overlays.size(); ++index, ++input) {
        const DeckOverlay& overlay = overlays[index];
        arguments << overlay.input;
        // A one-picture overlay is converted to RGBA, its single frame repeated without end and
        // given timestamps at the deck's rate; moving inputs are resampled to that rate and
        // shifted to start at 0, so their first frame shows at t = 0.
        const QString frames = overlay.onePicture ? QStringLiteral("format=rgba,loop=loop=-1:size=1:start=0,setpts=N/%1/TB").arg(rate)
                                                  : QStringLiteral("fps=%1,setpts=PTS-STARTPTS").arg(rate);
        // Each overlay reads [s i] and writes [s i+1]; x and y are ffmpeg expressions, and enable
        // shows the overlay only between fromSeconds and toSeconds. shortest=1 ends the output
        // with the shorter input, so an endlessly repeated overlay does not lengthen the video,
        // and eof_action=pass keeps the slides showing once an overlay input ends.
        chain += QStringLiteral(";[%1:v]%2[o%3];[s%3][o%3]overlay=x='%4':y='%5':enable='between(t,%6,%7)':shortest=1:eof_action=pass[s%8]")
                     .arg(input)
                     .arg(overlay.filters.isEmpty() ? frames : frames + QLatin1Char(',') + overlay.filters)
                     .arg(index)
                     .arg(overlay.x, overlay.y)
                     .arg(overlay.fromSeconds)
                     .arg(overlay.toSeconds)
                     .arg(index + 1);
    }
    // Reads the last overlay step's output, which is [s0] when there are no overlays.
    chain += QStringLiteral(";[s%1]").arg(overlays.size());
    // The camera chain is spliced in as plain filters between the last overlay and the format
    // conversion.
    if (!recipe.camera.isEmpty())
        chain += recipe.camera + QLatin1Char(',');
    chain += QStringLiteral("format=yuv420p[v]");
    arguments << QStringLiteral("-filter_complex") << chain << QStringLiteral("-map") << QStringLiteral("[v]");
    const QString path = folder + QStringLiteral("/deck.mp4");
    // The recipe's encoding arguments go after the filter graph and before the output path.
    if (MediaFixtures::runFFmpeg(arguments + recipe.encoding + QStringList{path}))
        video.path = path;
    return video;
}

} // namespace vellumark::test

namespace vellumark::test {

// Eight text slides of four seconds each, filmed through filmedProjection. The first four differ
// in title and all their lines; the last four share their title and first two lines and differ
// only in the third line, so neighbouring slides there differ by a single line of text.
DeckRecipe LectureDecks::filmedDeck(const char* name, const SlideLook& look, double tremblePixels, double exposureSwing, double lightDrift)
{
    DeckRecipe recipe{name, [look] {
                          const QString sameTitle = QStringLiteral("Transport across membranes");
                          const QStringList common{QStringLiteral("Every cell exchanges matter"), QStringLiteral("with its surroundings")};
                          QList<DeckSlide> slides{
                              {textSlide(look, QStringLiteral("Cell biology"),
                                         {QStringLiteral("Structure of the eukaryotic cell"), QStringLiteral("Organelles and their work"),
                                          QStringLiteral("How cells divide")}),
                               4},
                              {textSlide(look, QStringLiteral("The cell membrane"),
                                         {QStringLiteral("A lipid bilayer with proteins"), QStringLiteral("Controls what enters and leaves"),
                                          QStringLiteral("Receptors pass on signals")}),
                               4},
                              {textSlide(look, QStringLiteral("Mitochondria"),
                                         {QStringLiteral("Release energy from glucose"), QStringLiteral("Have their own genome"),
                                          QStringLiteral("Build a store of ATP")}),
                               4},
                              {textSlide(look, QStringLiteral("Protein synthesis"),
                                         {QStringLiteral("Genes are copied into messages"), QStringLiteral("Ribosomes read the messages"),
                                          QStringLiteral("Chains fold into proteins")}),
                               4},
                          };
                          for (const QString& line : {QStringLiteral("Diffusion follows the gradient"), QStringLiteral("Osmosis moves water across"),
                                                      QStringLiteral("Pumps spend energy to move ions"), QStringLiteral("Vesicles engulf large particles")})
                              slides.append({textSlide(look, sameTitle, common + QStringList{line}), 4});
                          return slides;
                      }};
    recipe.camera = filmedProjection(tremblePixels, exposureSwing, lightDrift);
    // CRF 35 compresses much harder than x264's default of 23, so the video carries strong
    // compression artefacts.
    recipe.encoding = {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-crf"),
                       QStringLiteral("35")};
    return recipe;
}

// Shows a 13-line listing, then shows it again after each of nine single-line replacements, three
// seconds per slide: ten slides, 30 seconds. Edits accumulate, so the k-th edited slide shows the
// first k edits; each pair gives the zero-based line it replaces. The 13 lines exactly fill
// codeSlide's minimum line count.
DeckRecipe LectureDecks::codeDeck(const char* name, const SlideLook& look)
{
    return {name, [look] {
                QStringList code{
                    QStringLiteral("def mean_and_spread(values):"),
                    QStringLiteral("    total = 0"),
                    QStringLiteral("    count = 0"),
                    QStringLiteral("    for value in values:"),
                    QStringLiteral("        total += value"),
                    QStringLiteral("        count += 1"),
                    QStringLiteral("    if count == 0:"),
                    QStringLiteral("        return None"),
                    QStringLiteral("    mean = total / count"),
                    QStringLiteral("    squares = [(v - mean) ** 2 for v in values]"),
                    QStringLiteral("    spread = sum(squares) / count"),
                    QStringLiteral("    report(mean, spread)"),
                    QStringLiteral("    return mean, spread"),
                };
                const QList<std::pair<int, QString>> edits{
                    {9, QStringLiteral("    squares = [(v - mean) ** 2 for v in data]")},
                    {11, QStringLiteral("    display(mean, spread)")},
                    {0, QStringLiteral("def mean_and_spread(data, weights):")},
                    {7, QStringLiteral("        raise ValueError(count)")},
                    {3, QStringLiteral("    for value in sorted(data):")},
                    {10, QStringLiteral("    spread = sqrt(sum(squares) / count)")},
                    {5, QStringLiteral("        count = count + weight")},
                    {12, QStringLiteral("    return Summary(mean, spread)")},
                    {8, QStringLiteral("    mean = total / max(count, 1)")},
                };
                QList<DeckSlide> slides{{codeSlide(look, QStringLiteral("statistics.py"), code), 3}};
                for (const auto& [line, text] : edits) {
                    code[line] = text;
                    slides.append({codeSlide(look, QStringLiteral("statistics.py"), code), 3});
                }
                return slides;
            }};
}

// For each of five questions, a slide without the answer followed by the same slide with the
// answer in smaller italic text at baseline 300. Both pictures come from the same lines, so each
// pair differs only by the answer: ten slides of three seconds.
DeckRecipe LectureDecks::revealDeck(const char* name, const SlideLook& look)
{
    return {name, [look] {
                // The answer is a short line of smaller text: a few hundred
                // pixels of the picture.
                const QList<std::pair<QString, QString>> questions{
                    {QStringLiteral("Which organelle releases the energy stored in glucose?"), QStringLiteral("Mitochondria")},
                    {QStringLiteral("Which molecule carries amino acids to the ribosome?"), QStringLiteral("Transfer RNA")},
                    {QStringLiteral("Where in a plant cell does photosynthesis happen?"), QStringLiteral("Chloroplasts")},
                    {QStringLiteral("Which part of the cell stores its genetic code?"), QStringLiteral("Nucleus")},
                    {QStringLiteral("What decides which substances enter a cell?"), QStringLiteral("Membrane")},
                };
                QList<DeckSlide> slides;
                for (const auto& [question, answer] : questions) {
                    // The empty third line draws nothing and only takes a line's place.
                    const QStringList lines{question, QStringLiteral("Think about it first, then compare."), QString()};
                    slides.append({textSlide(look, QStringLiteral("Check your understanding"), lines), 3});
                    QImage answered = textSlide(look, QStringLiteral("Check your understanding"), lines);
                    QPainter painter(&answered);
                    painter.setRenderHint(QPainter::TextAntialiasing);
                    QFont font(look.family);
                    font.setPixelSize(look.linePixels * 3 / 4);
                    font.setItalic(true);
                    painter.setFont(font);
                    painter.setPen(look.ink);
                    painter.drawText(52, 300, answer);
                    // Painting ends before the picture is appended, so the stored copy holds the
                    // answer.
                    painter.end();
                    slides.append({answered, 3});
                }
                return slides;
            }};
}

// Eight bar charts with the same title and caption in which only the five bar heights change,
// three seconds each.
DeckRecipe LectureDecks::barChartDeck(const char* name, const SlideLook& look)
{
    return {name, [look] {
                const QList<QList<double>> charts{
                    {0.30, 0.55, 0.80, 0.45, 0.20}, {0.75, 0.25, 0.40, 0.90, 0.60}, {0.20, 0.85, 0.70, 0.30, 0.95},
                    {0.65, 0.40, 0.15, 0.80, 0.35}, {0.95, 0.70, 0.55, 0.25, 0.75}, {0.35, 0.20, 0.90, 0.60, 0.30},
                    {0.80, 0.65, 0.35, 0.95, 0.70}, {0.25, 0.90, 0.60, 0.40, 0.15},
                };
                QList<DeckSlide> slides;
                for (const QList<double>& heights : charts)
                    slides.append({barChart(look, QStringLiteral("Enrolment by faculty"), QStringLiteral("Source: annual report of the university"), heights), 3});
                return slides;
            }};
}

// Six labelled bar charts of four seconds each. With reordered, every slide shows the same values
// 120, 180, 240 and 300 in another order, starting with the same first chart; otherwise each slide
// has new values.
DeckRecipe LectureDecks::redrawnChartDeck(const char* name, const SlideLook& look, bool reordered)
{
    return {name, [look, reordered] {
                const QList<QList<int>> redrawn{{120, 240, 180, 300}, {310, 150, 260, 90}, {200, 330, 110, 250},
                                                {90, 210, 340, 160}, {280, 120, 190, 320}, {160, 290, 230, 130}};
                // The same bars each time, at other places.
                const QList<QList<int>> moved{{120, 240, 180, 300}, {300, 120, 240, 180}, {180, 300, 120, 240},
                                              {240, 180, 300, 120}, {120, 300, 180, 240}, {300, 240, 180, 120}};
                QList<DeckSlide> slides;
                for (const QList<int>& values : reordered ? moved : redrawn)
                    slides.append({labelledBarChart(look, QStringLiteral("Applications per quarter"), values), 4});
                return slides;
            }};
}

// Six four-second tables built from five metal rows; each order lists indices into rows, so {3, 1,
// 2, 0, 4} swaps Copper and Lead and an order starting {1, 0, …} puts Iron before Copper.
DeckRecipe LectureDecks::swappedRowsDeck(const char* name, const SlideLook& look)
{
    return {name, [look] {
                const QList<QStringList> rows{{QStringLiteral("Copper"), QStringLiteral("8.96"), QStringLiteral("1085")},
                                              {QStringLiteral("Iron"), QStringLiteral("7.87"), QStringLiteral("1538")},
                                              {QStringLiteral("Aluminium"), QStringLiteral("2.70"), QStringLiteral("660")},
                                              {QStringLiteral("Lead"), QStringLiteral("11.34"), QStringLiteral("327")},
                                              {QStringLiteral("Zinc"), QStringLiteral("7.14"), QStringLiteral("420")}};
                // The rows in other orders: two rows swapped, next to each
                // other or apart, then sorted by a column.
                const QList<QList<int>> orders{{0, 1, 2, 3, 4}, {3, 1, 2, 0, 4}, {3, 4, 2, 0, 1}, {4, 3, 2, 0, 1}, {1, 0, 4, 2, 3}, {1, 0, 3, 2, 4}};
                QList<DeckSlide> slides;
                for (const QList<int>& order : orders) {
                    QList<QStringList> shown;
                    for (const int index : order)
                        shown.append(rows[index]);
                    slides.append({table(look, QStringLiteral("Metals: density and melting point"), shown), 4});
                }
                return slides;
            }};
}

// Six text slides under one title, each new one pushing the previous one out to the left. steps is
// round(slideSeconds × 10), at least 1 and 0 for the first slide; steps − 1 frames of 0.1 s
// follow, then the new slide holds for 4 − 0.1 · (steps − 1) s, so push plus hold is always 4 s.
// With slideSeconds 0.5 that is four frames and a 3.6-second hold, 6 + 5 · 4 = 26 slides, so
// without a fade makeVideo joins them through its concat list.
DeckRecipe LectureDecks::slideInDeck(const char* name, const SlideLook& look, double slideSeconds)
{
    // Must match the six lines the lambda draws, since the spans below are built from it
    // separately.
    constexpr int slideCount = 6;
    DeckRecipe recipe{name, [look, slideSeconds] {
                const QStringList lines{QStringLiteral("Plants take in carbon dioxide"), QStringLiteral("Light splits water into oxygen"),
                                        QStringLiteral("Sugars are built in the stroma"), QStringLiteral("Oxygen leaves through the stomata"),
                                        QStringLiteral("Glucose feeds the whole plant"), QStringLiteral("Starch stores it for the night")};
                QList<DeckSlide> slides;
                QImage before;
                for (const QString& line : lines) {
                    const QImage slide = textSlide(look, QStringLiteral("Photosynthesis"), {QStringLiteral("How plants make food"), line});
                    // The new slide pushes the old one out to the left, a
                    // frame at a time.
                    const int steps = before.isNull() ? 0 : std::max(1, int(std::lround(slideSeconds * 10)));
                    for (int step = 1; step < steps; ++step) {
                        const int offset = width * step / steps;
                        QImage frame = slide.copy();
                        QPainter painter(&frame);
                        // The old slide moves offset pixels left while the new one enters from the
                        // right edge; at step 2 of 5 each has moved 2/5 of the width.
                        painter.drawImage(-offset, 0, before);
                        painter.drawImage(width - offset, 0, slide);
                        slides.append({frame, 0.1});
                    }
                    slides.append({slide, 4 - 0.1 * std::max(0, steps - 1)});
                    before = slide;
                }
                return slides;
            }};
    // Each slide from the start of its push, four seconds.
    for (int index = 0; index < slideCount; ++index)
        recipe.spans.append({4.0 * index, 4.0 * (index + 1)});
    return recipe;
}

// Five four-second slides: the first chart gains one series per slide up to three, then a
// different set starts over with one and two series, so one step adds a line and another replaces
// all of them.
DeckRecipe LectureDecks::lineChartDeck(const char* name, const SlideLook& look)
{
    return {name, [look] {
                const QList<QList<double>> first{{0.2, 0.35, 0.3, 0.5, 0.55, 0.7, 0.8}, {0.6, 0.55, 0.62, 0.5, 0.45, 0.5, 0.4},
                                                 {0.1, 0.15, 0.25, 0.2, 0.3, 0.28, 0.35}};
                const QList<QList<double>> second{{0.7, 0.6, 0.65, 0.4, 0.45, 0.3, 0.25}, {0.3, 0.42, 0.38, 0.55, 0.5, 0.62, 0.7}};
                QList<DeckSlide> slides;
                for (qsizetype count = 1; count <= first.size(); ++count)
                    slides.append({lineChart(look, QStringLiteral("Measured and predicted"), first.mid(0, count)), 4});
                for (qsizetype count = 1; count <= second.size(); ++count)
                    slides.append({lineChart(look, QStringLiteral("Measured and predicted"), second.mid(0, count)), 4});
                return slides;
            }};
}

// Six four-second slides: each diagram is shown with its first 2, 4 and 6 nodes, and an arrow is
// drawn only when both its ends are shown. With four nodes the flow keeps 0→1, 1→2 and 2→3 and the
// tree keeps 0→1, 0→2 and 1→3. The camera chain is passed through unchanged.
DeckRecipe LectureDecks::diagramDeck(const char* name, const SlideLook& look, const QString& camera)
{
    DeckRecipe recipe{name, [look] {
                          // Two diagrams, each growing from two nodes to four
                          // to six, then the first one's next step.
                          const QList<QPoint> flow{{110, 150}, {250, 150}, {390, 150}, {530, 150}, {250, 280}, {390, 280}};
                          const QList<std::pair<int, int>> flowArrows{{0, 1}, {1, 2}, {2, 3}, {1, 4}, {4, 5}, {5, 3}};
                          const QList<QPoint> tree{{320, 110}, {200, 200}, {440, 200}, {130, 300}, {270, 300}, {510, 300}};
                          const QList<std::pair<int, int>> treeArrows{{0, 1}, {0, 2}, {1, 3}, {1, 4}, {2, 5}};
                          QList<DeckSlide> slides;
                          for (const auto& [nodes, arrows] : {std::pair(flow, flowArrows), std::pair(tree, treeArrows)}) {
                              for (const int count : {2, 4, 6}) {
                                  QList<std::pair<int, int>> shown;
                                  for (const auto& arrow : arrows) {
                                      if (arrow.first < count && arrow.second < count)
                                          shown.append(arrow);
                                  }
                                  slides.append({diagram(look, QStringLiteral("How the parts connect"), nodes.mid(0, count), shown), 4});
                              }
                          }
                          return slides;
                      }};
    recipe.camera = camera;
    return recipe;
}

// Seven three-second slides of a short listing: the original, five cumulative edits that each
// change one or two characters or one name, then three lines appended at once. The longest listing
// has eleven lines, below codeSlide's 13-line minimum, so appending moves none of the existing
// lines.
DeckRecipe LectureDecks::smallEditDeck(const char* name, const SlideLook& look)
{
    return {name, [look] {
                QStringList code{
                    QStringLiteral("def count_large(items, limit):"),
                    QStringLiteral("    found = 0"),
                    QStringLiteral("    for item in items:"),
                    QStringLiteral("        if item.size > limit:"),
                    QStringLiteral("            found += 1"),
                    QStringLiteral("    return found"),
                    QString(),
                    QStringLiteral("print(count_large(parcels, 10))"),
                };
                // Each edit changes one or two characters, or one long name.
                const QList<std::pair<int, QString>> edits{
                    {3, QStringLiteral("        if item.size < limit:")},
                    {7, QStringLiteral("print(count_large(parcels, 20))")},
                    {4, QStringLiteral("            found -= 1")},
                    {1, QStringLiteral("    found = 1")},
                    {0, QStringLiteral("def count_large(items, limits):")},
                };
                QList<DeckSlide> slides{{codeSlide(look, QStringLiteral("parcels.py"), code), 3}};
                for (const auto& [line, text] : edits) {
                    code[line] = text;
                    slides.append({codeSlide(look, QStringLiteral("parcels.py"), code), 3});
                }
                // Then three lines more at once.
                code.append({QStringLiteral("print(count_large(letters, 5))"), QStringLiteral("print(count_large(boxes, 40))"),
                             QStringLiteral("print(count_large([], 0))")});
                slides.append({codeSlide(look, QStringLiteral("parcels.py"), code), 3});
                return slides;
            }};
}

// Each build shows its title alone, then adds one bullet per slide, so the bread build gives 6
// slides and the essay build 7: 13 three-second slides in all.
DeckRecipe LectureDecks::buildStepsDeck(const char* name, const SlideLook& look)
{
    return {name, [look] {
                const QList<std::pair<QString, QStringList>> builds{
                    {QStringLiteral("Making bread"), {QStringLiteral("Mix"), QStringLiteral("Knead well"), QStringLiteral("Let it rise"), QStringLiteral("Shape"),
                                                      QStringLiteral("Bake")}},
                    {QStringLiteral("Writing an essay"), {QStringLiteral("Read"), QStringLiteral("Take notes"), QStringLiteral("Outline"),
                                                          QStringLiteral("Draft it"), QStringLiteral("Revise twice"), QStringLiteral("Submit")}},
                };
                QList<DeckSlide> slides;
                for (const auto& [title, bullets] : builds) {
                    for (qsizetype count = 0; count <= bullets.size(); ++count) {
                        QStringList lines;
                        for (const QString& bullet : bullets.mid(0, count))
                            lines.append(QStringLiteral("\u2022 ") + bullet);
                        slides.append({textSlide(look, title, lines), 3});
                    }
                }
                return slides;
            }};
}

// Eight three-second area charts of seven values each under the same title, so every chart gets
// the same year labels.
DeckRecipe LectureDecks::areaChartDeck(const char* name, const SlideLook& look)
{
    return {name, [look] {
                const QList<QList<double>> charts{
                    {0.2, 0.3, 0.35, 0.5, 0.6, 0.7, 0.9}, {0.8, 0.7, 0.6, 0.4, 0.35, 0.3, 0.2}, {0.3, 0.8, 0.3, 0.8, 0.3, 0.8, 0.3},
                    {0.9, 0.85, 0.8, 0.75, 0.8, 0.85, 0.9}, {0.1, 0.15, 0.2, 0.3, 0.2, 0.15, 0.1}, {0.5, 0.9, 0.5, 0.1, 0.5, 0.9, 0.5},
                    {0.2, 0.2, 0.7, 0.7, 0.7, 0.2, 0.2}, {0.6, 0.4, 0.8, 0.6, 0.9, 0.5, 0.7},
                };
                QList<DeckSlide> slides;
                for (const QList<double>& values : charts)
                    slides.append({areaChart(look, QStringLiteral("Growth"), values), 3});
                return slides;
            }};
}

// Six four-second text slides (24 s in all) with three moving overlays timed to match: the wheel
// during 4–8 s on the second slide, the automaton during 8–12 s on the third and the ball during
// 16–20 s on the fifth; the other three slides have no overlay.
DeckRecipe LectureDecks::animationDeck(const char* name, const SlideLook& look)
{
    DeckRecipe recipe{name, [look] {
                          const QList<std::pair<QString, QStringList>> content{
                              {QStringLiteral("Waves and oscillations"), {QStringLiteral("A pendulum swings back"), QStringLiteral("and forth")}},
                              {QStringLiteral("Rotation"), {QStringLiteral("Angular speed in radians"), QStringLiteral("per second")}},
                              {QStringLiteral("Cellular automata"), {QStringLiteral("Simple rules make"), QStringLiteral("complex patterns")}},
                              {QStringLiteral("Energy in a swing"), {QStringLiteral("Kinetic turns into"), QStringLiteral("potential energy")}},
                              {QStringLiteral("Bouncing motion"), {QStringLiteral("Each bounce loses"), QStringLiteral("a little energy")}},
                              {QStringLiteral("Summary of the week"), {QStringLiteral("Read chapter seven"), QStringLiteral("before the exam")}},
                          };
                          QList<DeckSlide> slides;
                          for (const auto& [title, lines] : content)
                              slides.append({textSlide(look, title, lines), 4});
                          return slides;
                      }};
    // The overlays are created from the folder passed in, so the animation frames are written
    // beside the slides.
    recipe.overlays = [](const QString& folder) {
        return QList<DeckOverlay>{
            animation(folder, Animation::wheel, QSize(200, 150), QPoint(400, 170), 4, 8),
            animation(folder, Animation::automaton, QSize(180, 120), QPoint(410, 200), 8, 12),
            animation(folder, Animation::ball, QSize(220, 160), QPoint(380, 160), 16, 20),
        };
    };
    return recipe;
}

// Six four-second slides sharing a title and first line, with the talking-head overlay in the
// lower right for the whole video; a toSeconds of 1e9 simply lies past the deck's length.
DeckRecipe LectureDecks::insetDeck(const char* name, const SlideLook& look)
{
    DeckRecipe recipe{name, [look] {
                          QList<DeckSlide> slides;
                          for (const QString& line : {QStringLiteral("Supply rises with the price"), QStringLiteral("Demand falls as prices rise"),
                                                      QStringLiteral("Markets settle where they meet"), QStringLiteral("Taxes shift the supply curve"),
                                                      QStringLiteral("Subsidies lower the price paid"), QStringLiteral("Quotas cap what can be sold")})
                              slides.append({textSlide(look, QStringLiteral("Markets and prices"), {QStringLiteral("Two forces set a price"), line}), 4});
                          return slides;
                      }};
    recipe.overlays = [](const QString& folder) {
        return QList<DeckOverlay>{animation(folder, Animation::speaker, QSize(160, 120), QPoint(470, 230), 0, 1e9)};
    };
    return recipe;
}

} // namespace vellumark::test

namespace vellumark::test {

DeckRecipe LectureDecks::scrolledPageDeck(const char* name, const SlideLook& look)
{
    // One blank slide of 20 seconds; all visible content comes from the scrolling page overlay.
    DeckRecipe recipe{name, [look] { return QList<DeckSlide>{{blank(look), 20}}; }};
    recipe.overlays = [look](const QString& folder) {
        // The page is as wide as a slide and 1400 pixels tall, so only part of it is in view at
        // any time.
        QImage page(width, 1400, QImage::Format_RGB32);
        page.fill(look.ground);
        QPainter painter(&page);
        painter.setRenderHint(QPainter::TextAntialiasing);
        QFont font(look.family);
        font.setPixelSize(look.linePixels);
        painter.setFont(font);
        painter.setPen(look.ink);
        // Four strides modulo 20 pick the words, so neighbouring lines differ, and each line ends
        // with its number from 1 to 50; baselines are 27 pixels apart, the last at 1363.
        static const char* const vocabulary[] = {"energy",  "matrix",   "protein", "network", "theorem", "velocity", "enzyme",
                                                 "gradient", "lattice", "market",  "circuit", "genome",  "tensor",   "orbit",
                                                 "catalyst", "syntax",  "inflation", "neuron", "membrane", "polymer"};
        for (int line = 0; line < 50; ++line) {
            painter.drawText(40, 40 + line * 27,
                             QStringLiteral("%1 %2 %3 %4, line %5")
                                 .arg(QString::fromLatin1(vocabulary[line % 20]), QString::fromLatin1(vocabulary[(line * 7 + 3) % 20]),
                                      QString::fromLatin1(vocabulary[(line * 11 + 5) % 20]), QString::fromLatin1(vocabulary[(line * 13 + 1) % 20]))
                                 .arg(line + 1));
        }
        painter.end();
        // 300 pixels up within a second at 4, 9 and 14 s.
        DeckOverlay scrolled = still(folder, QStringLiteral("page"), page);
        // clip(t − 4, 0, 1) rises from 0 to 1 between 4 and 5 s, so y is 0 until 4 s, −300 from 5
        // s, −600 from 10 s and −900 from 15 s.
        scrolled.y = QStringLiteral("-300*(clip(t-4,0,1)+clip(t-9,0,1)+clip(t-14,0,1))");
        return QList<DeckOverlay>{scrolled};
    };
    // The span boundaries at 4.5, 9.5 and 14.5 s fall in the middle of each one-second scroll.
    recipe.spans = {{0, 4.5}, {4.5, 9.5}, {9.5, 14.5}, {14.5, 20}};
    return recipe;
}

DeckRecipe LectureDecks::presenterDeck(const char* name, const SlideLook& look)
{
    // A single 18-second text slide; the only change over time is the walking figure laid over it.
    DeckRecipe recipe{name, [look] {
                          return QList<DeckSlide>{{textSlide(look, QStringLiteral("Marine ecology"),
                                                             {QStringLiteral("Coral reefs shelter a quarter"), QStringLiteral("of all the life in the sea"),
                                                              QStringLiteral("They grow very slowly")}),
                                                   18}};
                      }};
    recipe.overlays = [](const QString& folder) {
        // Stands beside the text, walks across it for four seconds, stands
        // in front of it, walks back out.
        DeckOverlay walking = still(folder, QStringLiteral("person"), personPicture());
        // x stays at 520 until 3 s, moves left 90 pixels a second to 160 at 7 s, stays there until
        // 12 s, then moves right 60 pixels a second back to 520 at 18 s, the deck's end.
        walking.x = QStringLiteral("if(lt(t,3),520,if(lt(t,7),520-90*(t-3),if(lt(t,12),160,160+60*(t-12))))");
        // At y 60 the 280-pixel figure covers rows 60 to 340, across all three text lines.
        walking.y = QStringLiteral("60");
        return QList<DeckOverlay>{walking};
    };
    return recipe;
}

} // namespace vellumark::test
