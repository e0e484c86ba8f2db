// The transcript panel while the user drags the window's edge: at every
// height the lists settle within a few rounds of events, their column
// resized at most three times, and then stay as they are.
// A screenshot scales with the list's width, so rows laid out at the width
// without the scroll bar can be taller than the list while the same rows at
// the width with the bar fit it; a list that needs its bar only while the bar
// is absent shows and hides it without end, inside the resize that the
// scroll area makes, until the stack overflows.

#include "app/MainWindow.h"
#include "app/SelectionLoader.h"
#include "library/LibraryStore.h"
#include "library/ProcessingState.h"
#include "library/TranscriptSegment.h"
#include "panel/KeyedRowContainer.h"
#include "panel/PanelContentModel.h"
#include "panel/PanelContentView.h"
#include "panel/PanelExpandedSheet.h"
#include "panel/TranscriptPanelView.h"
#include "platform/settings/UserDefaults.h"
#include "platform/ui/Appearance.h"

#include "ShownMainWindow.h"
#include "WaitUntil.h"

#include <QApplication>
#include <QMutex>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace vellumark;
using namespace vellumark::test;

namespace {

// Counts the resizes of a list's column while the window changes size. A
// column that never settles would recurse until the stack overflows: past a
// bound the watch swallows the column's resizes, which ends such a loop, and
// the case fails instead of crashing.
class ColumnWatch : public QObject
{
public:
    static constexpr int bound = 50;

    explicit ColumnWatch(KeyedRowContainer* column)
        : m_column(column)
    {
        column->installEventFilter(this);
    }
    ~ColumnWatch() override
    {
        if (m_column)
            m_column->removeEventFilter(this);
    }

    int resizes = 0;
    bool runaway = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_column && event->type() == QEvent::Resize && ++resizes > bound) {
            runaway = true;
            return true;
        }
        return false;
    }

private:
    QPointer<KeyedRowContainer> m_column;
};

// What the list shows: the column's and the rows' places, and the bar.
struct ListLayout
{
    QRect column;
    QList<QRect> rows;
    bool barShown = false;
    int barMaximum = 0;
    QSize viewport;

    bool operator==(const ListLayout& other) const = default;
};

ListLayout layoutOf(KeyedRowContainer* column, QScrollArea* area)
{
    ListLayout layout;
    layout.column = column->geometry();
    for (const QString& key : column->keys()) {
        if (const QWidget* row = column->row(key))
            layout.rows.append(row->geometry());
    }
    layout.barShown = area->verticalScrollBar()->isVisible();
    layout.barMaximum = area->verticalScrollBar()->maximum();
    layout.viewport = area->viewport()->size();
    return layout;
}

QString describe(const ListLayout& layout)
{
    QStringList rows;
    for (const QRect& row : layout.rows)
        rows.append(QStringLiteral("%1x%2@%3").arg(row.width()).arg(row.height()).arg(row.y()));
    return QStringLiteral("column %1x%2, rows %3, bar %4 to %5, viewport %6x%7")
        .arg(layout.column.width())
        .arg(layout.column.height())
        .arg(rows.join(QLatin1Char(' ')))
        .arg(layout.barShown ? QStringLiteral("shown") : QStringLiteral("hidden"))
        .arg(layout.barMaximum)
        .arg(layout.viewport.width())
        .arg(layout.viewport.height());
}

// Runs rounds of events until two in a row change nothing in the list;
// false when the list still changes after a few rounds. A change of the
// column's height reaches the scroll bar over two posted layout requests, so
// a list that settles takes a round or three.
bool settles(KeyedRowContainer* column, QScrollArea* area, ListLayout& layout)
{
    layout = layoutOf(column, area);
    int quiet = 0;
    for (int round = 0; round < 8 && quiet < 2; ++round) {
        QCoreApplication::processEvents();
        const ListLayout now = layoutOf(column, area);
        quiet = now == layout ? quiet + 1 : 0;
        layout = now;
    }
    return quiet == 2;
}

// Resizes the window one pixel at a time through the heights and checks
// after each step that the list settled with its column resized at most
// three times: the bar may show or hide with the new height, the rows made
// for the part that came into view may change the list's height, and the bar
// may follow that. Every row keeps one width and stays clear of the bar.
// Painting is switched off: it changes no layout and would cost the sweep
// most of its time. Returns what went wrong, at most a few lines.
QStringList sweepHeights(QWidget* window, int width, int fromHeight, int toHeight, KeyedRowContainer* column,
                         QScrollArea* area)
{
    QStringList faults;
    auto fault = [&faults](const QString& text) {
        if (faults.size() < 4)
            faults.append(text);
    };
    window->setUpdatesEnabled(false);
    const auto paintAgain = qScopeGuard([window] { window->setUpdatesEnabled(true); });
    ColumnWatch watch(column);
    ListLayout layout;
    // The width is set first, at the first height: the rows take the new
    // width, and the list settles as well.
    window->resize(width, fromHeight);
    if (!settles(column, area, layout) || watch.runaway) {
        fault(QStringLiteral("at %1x%2: the list never settled after the width changed: ").arg(width).arg(window->height())
              + describe(layout));
        return faults;
    }
    std::optional<int> rowWidth;
    const int step = fromHeight <= toHeight ? 1 : -1;
    for (int height = fromHeight; height != toHeight + step; height += step) {
        watch.resizes = 0;
        window->resize(width, height);
        const bool settled = settles(column, area, layout);
        const QString where = QStringLiteral("at %1x%2: ").arg(width).arg(window->height());
        if (watch.runaway || !settled) {
            fault(where + QStringLiteral("the list never settled: ") + describe(layout));
            return faults;
        }
        if (watch.resizes > 3)
            fault(where + QStringLiteral("the column was resized %1 times: ").arg(watch.resizes) + describe(layout));
        for (const QRect& row : std::as_const(layout.rows)) {
            if (!rowWidth)
                rowWidth = row.width();
            if (row.width() != *rowWidth)
                fault(where + QStringLiteral("a row laid out %1 wide, before %2 wide").arg(row.width()).arg(*rowWidth));
            if (column->x() + row.right() >= layout.viewport.width())
                fault(where + QStringLiteral("a row reaches under the scroll bar: ") + describe(layout));
        }
    }
    // The rows in view were made, not left at their estimated heights.
    const int top = area->verticalScrollBar()->value() - column->mapTo(area->widget(), QPoint(0, 0)).y();
    const QRect inView(0, top, column->width(), area->viewport()->height());
    for (const QString& key : column->keys()) {
        if (column->rowRect(key).intersects(inView) && !column->row(key))
            fault(QStringLiteral("at %1x%2: a row in view was not made").arg(width).arg(window->height()));
    }
    return faults;
}

TranscriptSegment segment(const QString& text, double start)
{
    return TranscriptSegment{QUuid::createUuid(), text, start, start + 2, {}};
}

CapturedScreenshot screenshot(double seconds)
{
    QImage image(320, 180, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return CapturedScreenshot{QUuid::createUuid(), image, image, seconds};
}

// A lecture's timeline: screenshots every 10 s from 5 s, passages every
// 10 s from 1 s (each its own passage), notes under the first screenshot or,
// without one, at the top.
struct Content
{
    int screenshots = 0;
    int passages = 0;
    bool longPassages = false;
    int notes = 0;
    PanelTab tab = PanelTab::transcript;

    std::string name() const
    {
        return std::to_string(screenshots) + " screenshots, " + std::to_string(passages)
            + (longPassages ? " long" : " short") + " passages, " + std::to_string(notes) + " notes"
            + (tab == PanelTab::notes ? ", notes tab" : "");
    }
};

// The main window over a library of one lecture per content; the selection
// loader hands out each lecture's screenshots.
class PanelWindow
{
public:
    PanelWindow()
    {
        QString error;
        m_store = LibraryStore::open(m_folder.filePath(QStringLiteral("library.sqlite")), &error);
        m_window = showMainWindow(*m_store, m_folder.filePath(QStringLiteral("downloads")), {}, QSize(1400, 900));
        m_window->selectionLoader().setScreenshotLoader([this](const QUuid& id) {
            QMutexLocker locker(&m_shotsLock);
            return m_shots.value(id);
        });
    }

    MainWindow& window() const { return *m_window; }
    PanelContentView* content() const { return m_window->panel()->content(); }

    // Selects a new lecture with the content; true once the panel shows all of it.
    bool show(const Content& shown)
    {
        auto* lecture = new Lecture(QString::fromStdString(shown.name()), std::nullopt, std::nullopt);
        lecture->setStatusRaw(QStringLiteral("complete"));
        const QString sentence = shown.longPassages
            ? QStringLiteral("Heat flows from the warmer body to the colder one and never the other way by itself, "
                             "which is the second law in the words of Clausius, and engines live by it. ")
            : QStringLiteral("Heat flows from hot to cold.");
        QList<TranscriptSegment> segments;
        for (int index = 0; index < shown.passages; ++index)
            segments.append(segment(sentence, 1 + 10.0 * index));
        if (!segments.isEmpty())
            lecture->setTranscriptData(std::get<QByteArray>(TranscriptSegment::encodeList(segments)));
        QList<CapturedScreenshot> shots;
        for (int index = 0; index < shown.screenshots; ++index)
            shots.append(screenshot(5 + 10.0 * index));
        QStringList notes;
        for (int index = 0; index < shown.notes; ++index) {
            notes.append(QStringLiteral(R"({"id":"%1","afterTimestamp":%2,"text":"Note %3","createdAt":%4})")
                             .arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
                             .arg(shots.isEmpty() ? -1 : 5)
                             .arg(index)
                             .arg(700000000 + index));
        }
        lecture->setNotesData(QStringLiteral("[%1]").arg(notes.join(QLatin1Char(','))).toUtf8());
        if (shown.tab == PanelTab::notes) {
            QString markdown = QStringLiteral("# Heat\n");
            for (int index = 0; index < shown.passages; ++index)
                markdown += QStringLiteral("\n") + sentence + QStringLiteral("\n");
            lecture->setConsolidatedData(markdown.toUtf8());
        }
        {
            QMutexLocker locker(&m_shotsLock);
            m_shots.insert(lecture->id(), shots);
        }
        m_store->insert(lecture);
        m_window->setSelectedLecture(lecture);
        const ProcessingState& state = m_window->processingState();
        if (!waitUntil([&] {
                return state.screenshots().size() == shown.screenshots
                    && state.transcriptSegments().size() == shown.passages && !state.isLoadingAnnotations()
                    && state.notes().size() == shown.notes;
            }))
            return false;
        content()->model()->setPanelTab(shown.tab);
        KeyedRowContainer* rows = list(shown.tab).first;
        return rows && waitUntil([&] { return rows->madeRowCount() > 0; });
    }

    std::pair<KeyedRowContainer*, QScrollArea*> list(PanelTab tab) const
    {
        if (tab == PanelTab::notes)
            return {content()->notesRows(), content()->findChild<QScrollArea*>(QStringLiteral("notesList"))};
        return {content()->timelineRows(), content()->timelineScrollArea()};
    }

private:
    QTemporaryDir m_folder;
    std::unique_ptr<LibraryStore> m_store;
    std::unique_ptr<MainWindow> m_window;
    QMutex m_shotsLock;
    QHash<QUuid, QList<CapturedScreenshot>> m_shots;
};

struct SchemeAfterwards
{
    QPalette palette = QApplication::palette();
    ~SchemeAfterwards() { QApplication::setPalette(palette); }
};

} // namespace

TEST(TranscriptPanelLayout, SettlesAtEveryWindowHeight)
{
    SchemeAfterwards restore;
    // The three lectures users met the crash with; then timelines whose
    // list needs its bar from some height between 400 and 1400 px, from
    // screenshots only to passages only; long ones whose rows are made as
    // they come into view; and the notes tab.
    const Content contents[] = {
        {2, 0, false, 1}, // at 1400 px wide, the list used to loop at 614 px high
        {4, 0, false, 0}, // and this one at 1017 px
        {2, 2, false, 1}, // and this one at 739 px (680 px with the passages users had)
        {1, 2, false, 1},
        {3, 0, false, 0},
        {3, 2, false, 0},
        {5, 0, false, 2},
        {6, 0, false, 0},
        {1, 6, true, 1},
        {3, 6, true, 0},
        {0, 6, true, 0},
        {0, 60, false, 0},
        {60, 60, false, 3},
        {0, 8, true, 0, PanelTab::notes},
    };

    PanelWindow window;
    for (const Content& content : contents) {
        SCOPED_TRACE(content.name());
        ASSERT_TRUE(window.show(content));
        const auto [column, area] = window.list(content.tab);
        // Light while the edge is dragged down, dark while it is dragged up.
        for (const ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
            ui::Appearance::setColorScheme(*qApp, scheme);
            const bool growing = scheme == ui::ColorScheme::light;
            for (const int width : {1000, 1400}) {
                const QStringList faults = sweepHeights(&window.window(), width, growing ? 400 : 1400, growing ? 1400 : 400,
                                                        column, area);
                EXPECT_TRUE(faults.isEmpty()) << (growing ? "light, growing: " : "dark, shrinking: ")
                                              << faults.join(QLatin1Char('\n')).toStdString();
            }
        }
    }
}

// The enlarged sheet shows the same lists at each of its text sizes, with
// passages that grow as the text does and screenshots up to 420 px wide.
TEST(TranscriptPanelLayout, TheEnlargedSheetSettlesAtEveryHeightAndTextSize)
{
    SchemeAfterwards restore;
    PanelWindow window;
    ASSERT_TRUE(window.show({5, 6, true, 2}));
    for (int fontSize = 12; fontSize <= 22; ++fontSize) {
        SCOPED_TRACE(fontSize);
        UserDefaults::standard()->setValue(QStringLiteral("expandedPanelFontSize"), double(fontSize));
        window.window().panel()->findChild<QToolButton*>(QStringLiteral("openLarger"))->click();
        PanelExpandedSheet* sheet = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            sheet = window.window().panel()->expandedSheet();
            return sheet && sheet->isVisible() && sheet->content()->timelineRows()->madeRowCount() > 0;
        }));
        for (const ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
            ui::Appearance::setColorScheme(*qApp, scheme);
            const bool growing = scheme == ui::ColorScheme::light;
            for (const int width : {1000, 1400}) {
                const QStringList faults = sweepHeights(sheet, width, growing ? 400 : 1400, growing ? 1400 : 400,
                                                        sheet->content()->timelineRows(),
                                                        sheet->content()->timelineScrollArea());
                EXPECT_TRUE(faults.isEmpty()) << (growing ? "light, growing: " : "dark, shrinking: ")
                                              << faults.join(QLatin1Char('\n')).toStdString();
            }
        }
        sheet->close();
        ASSERT_TRUE(waitUntil([&] { return !window.window().panel()->expandedSheet(); }));
    }
}
