// The transcript and notes panel: its tabs, editors and popovers, and the
// enlarged sheet.

#include "GalleryRegistry.h"

#include "app/MainWindow.h"
#include "app/SelectionLoader.h"
#include "library/AppPaths.h"
#include "library/Lecture.h"
#include "library/LibraryStore.h"
#include "library/TranscriptSegment.h"
#include "library/ProcessingState.h"
#include "panel/HighlightColorPicker.h"
#include "panel/MarginNoteEditor.h"
#include "panel/NoteEditEditor.h"
#include "panel/NoteInsertEditor.h"
#include "panel/PanelContentView.h"
#include "panel/PanelExpandedSheet.h"
#include "panel/ScreenshotRow.h"
#include "panel/TranscriptPanelView.h"
#include "platform/settings/UserDefaults.h"
#include "platform/ui/CardFrame.h"
#include "settings/WelcomeSheetModel.h"

#include <QDir>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

using namespace vellumark;
using gallery::GalleryRegistrar;

namespace {

// Paints a 640 by 360 picture filled with the background colour and the title centred in bold
// white 40 px text. This gives each fake screenshot a readable slide.
QImage slide(const QColor& background, const QString& title)
{
    QImage image(640, 360, QImage::Format_RGB32);
    image.fill(background);
    QPainter painter(&image);
    QFont font;
    font.setPixelSize(40);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(image.rect(), Qt::AlignCenter, title);
    return image;
}

// Each call makes a fresh id, so two screenshots built from the same arguments still differ. The
// picture is stored in both image fields, so either one shows the same slide.
CapturedScreenshot screenshot(double time, const QColor& background, const QString& title)
{
    CapturedScreenshot shot;
    shot.id = QUuid::createUuid();
    shot.timestamp = time;
    shot.image = slide(background, title);
    shot.nsImage = shot.image;
    return shot;
}

// A lecture with a transcript, screenshots, notes and annotations of every kind.
struct Fixture
{
    // Owned by the QObject given to makeFixture, like the lecture below. Both are freed with that
    // owner, never through these pointers.
    ProcessingState* state;
    Lecture* lecture;
};

// Both objects are made as children of the owner. The transcript, screenshots, highlights, margin
// notes and user notes are always filled in. withNotes only controls whether the lecture carries
// the consolidated notes text, which makes up the Notes tab.
Fixture makeFixture(QObject* owner, bool withNotes = true)
{
    auto* state = new ProcessingState(owner);
    auto* lecture = new Lecture(QStringLiteral("Thermodynamics 101"), std::nullopt, std::nullopt, owner);
    lecture->setStatusRaw(QStringLiteral("complete"));
    lecture->setConsolidatedWithModelID(QStringLiteral("ollama/llama3:latest"));
    if (withNotes) {
        lecture->setConsolidatedData(QByteArray(
            "# Entropy and heat\n\nHeat flows from a hot body to a cold one, never the other way round on its own.\n\n"
            "## Key ideas\n\n- Entropy measures the number of microstates\n- The second law holds for isolated systems\n"
            "* Temperature is an average\n\nEfficiency of a heat engine is limited by the Carnot bound."));
    }
    // The state is reset before the setters below, so only the lists set here are in it.
    state->reset();
    // Each passage is given as id, text, start, end. Between 23 and 65 there is a gap with no
    // passage. Each screenshot comes just before a passage: 7 before 7.5, and 64 before 65.
    state->setTranscriptSegments({
        {QUuid::createUuid(), "Welcome back. Today we talk about entropy and why heat flows the way it does.", 1, 6, {}},
        {QUuid::createUuid(), "[MUSIC] Consider two blocks of copper, one hot and one cold.", 7.5, 12, {}},
        {QUuid::createUuid(), "When they touch, energy moves until both reach the same temperature.", 12.2, 17, {}},
        {QUuid::createUuid(), "That direction is what the second law describes.", 19, 23, {}},
        {QUuid::createUuid(), "Let us write it down with a formula for the change of entropy.", 65, 71, {}},
    });
    state->setScreenshots({screenshot(7, QColor(30, 64, 120), QStringLiteral("Two blocks")),
                           screenshot(64, QColor(120, 40, 60), QStringLiteral("dS = dQ / T"))});
    // The highlight times 1 and 7.5 are the start times of the first two passages. They pick words
    // that appear in those passages' text.
    state->setTextHighlights({
        TextHighlight::make(1, QStringLiteral("entropy"), TextHighlight::HighlightColor::yellow),
        TextHighlight::make(1, QStringLiteral("heat flows"), TextHighlight::HighlightColor::green),
        TextHighlight::make(7.5, QStringLiteral("two blocks of copper"), TextHighlight::HighlightColor::blue),
        TextHighlight::make(7.5, QStringLiteral("same temperature"), TextHighlight::HighlightColor::pink),
    });
    state->setMarginNotes({MarginNote::make(1, QStringLiteral("entropy"), QStringLiteral("Defined in chapter 4"),
                                            MarginNote::Side::right),
                           MarginNote::make(7.5, QStringLiteral("copper"), QStringLiteral("Any metal works"),
                                            MarginNote::Side::left)});
    // -1 lies before every passage's start. 7 is the time of the first screenshot.
    state->setNotes({UserNote::make(-1, QStringLiteral("Read chapter 4 before the exam")),
                     UserNote::make(7, QStringLiteral("The slide shows the setup of the experiment"))});
    // These three setters annotate the notes text rather than the transcript: "hot body" and
    // "Carnot bound" come from the consolidated notes above.
    state->setNotesHighlights({TextHighlight::make(1, QStringLiteral("hot body"), TextHighlight::HighlightColor::yellow)});
    state->setNotesMarginNotes({MarginNote::make(3, QStringLiteral("Carnot bound"), QStringLiteral("See lecture 5"),
                                                 MarginNote::Side::left)});
    state->setNotesInlineNotes({UserNote::make(1, QStringLiteral("Ask about isolated systems"))});
    state->setIsModifiedSinceExport(true);
    return {state, lecture};
}

// Builds the panel inside a 460 by 900 holder. The holder owns the fixture, so the whole picture
// is freed with it. With withLecture false the panel never gets a selection, and tab, mode,
// playerTime and unreadable are then of no effect beyond the stored fields. For example,
// transcriptTab passes 66, which falls inside the last passage (65 to 71).
QWidget* makePanel(bool withLecture, PanelTab tab, NotesDisplayMode mode, double playerTime = 0,
                   const QList<LectureField>& unreadable = {})
{
    auto* holder = new QWidget;
    holder->setMinimumSize(460, 900);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    // The fixture is always built with the notes text, since makePanel passes no withNotes value.
    const Fixture fixture = makeFixture(holder);
    // Stored lists written by something this version cannot read.
    for (const LectureField field : unreadable)
        fixture.lecture->setDataField(field, QByteArray("[{\"unknown\":1}"));
    // The panel gets the state before any selection is made. The selection below then uses the
    // state's session id.
    auto* panel = new TranscriptPanelView(fixture.state, holder);
    layout->addWidget(panel);
    if (withLecture) {
        panel->setSelection(fixture.lecture, fixture.state->sessionID());
        // The tab and player time are set after setSelection, so they apply to the selected
        // lecture.
        panel->model()->setPanelTab(tab);
        fixture.state->setPlayerTime(playerTime);
        // Showing the panel loads the notes in reading mode; switch after it.
        QTimer::singleShot(0, panel, [panel, mode] { panel->model()->setNotesDisplayMode(mode); });
    }
    return holder;
}

// The layout reparents content into the card. The fixed width sets the picture's width, with 8 px
// of card around the content.
QWidget* framed(QWidget* content, int width)
{
    auto* card = new ui::CardFrame;
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(content);
    card->setFixedWidth(width);
    return card;
}

// The font size is written to the shared user defaults before the sheet is built. Each sheet
// picture therefore overwrites the value the previous one stored. For example, font-12 stores
// 12.0, and font-22 later stores 22.0.
QWidget* makeSheet(int fontSize, PanelTab tab)
{
    UserDefaults::standard()->setValue(QStringLiteral("expandedPanelFontSize"), double(fontSize));
    // The owner starts without a parent and is attached to the sheet once the sheet exists. This
    // way the lecture and state die with the sheet.
    auto* owner = new QObject;
    const Fixture fixture = makeFixture(owner);
    auto* sheet = new PanelExpandedSheet(fixture.lecture, fixture.state, fixture.state->sessionID(), tab);
    owner->setParent(sheet);
    sheet->setMinimumSize(960, 920);
    return sheet;
}

// Each registrar names the component and the variant, then gives a builder. The empty braces stand
// where the later entries pass a readiness predicate. 460 matches the holder's minimum width.
const GalleryRegistrar noLecture({QStringLiteral("TranscriptPanelView"), QStringLiteral("no-lecture"),
                                  [] { return makePanel(false, PanelTab::transcript, NotesDisplayMode::view); },
                                  {}, 460});
const GalleryRegistrar transcriptTab({QStringLiteral("TranscriptPanelView"), QStringLiteral("transcript"),
                                      [] { return makePanel(true, PanelTab::transcript, NotesDisplayMode::view, 66); },
                                      {}, 460});
const GalleryRegistrar notesView({QStringLiteral("TranscriptPanelView"), QStringLiteral("notes-view"),
                                  [] { return makePanel(true, PanelTab::notes, NotesDisplayMode::view); }, {}, 460});
// Two stored lists are made unreadable while the transcript tab is shown at time 0.
const GalleryRegistrar unreadableLists({QStringLiteral("TranscriptPanelView"), QStringLiteral("unreadable-lists"), [] {
                                            return makePanel(true, PanelTab::transcript, NotesDisplayMode::view, 0,
                                                             {LectureField::marginNotesData, LectureField::highlightsData});
                                        },
                                        {}, 460});
const GalleryRegistrar notesEdit({QStringLiteral("TranscriptPanelView"), QStringLiteral("notes-edit"),
                                  [] { return makePanel(true, PanelTab::notes, NotesDisplayMode::edit); }, {}, 460});

// The editor's arguments are passed as they stand: selected text, empty note text, side, a key
// string and a flag.
const GalleryRegistrar marginNoteEditor({QStringLiteral("MarginNoteEditor"), QStringLiteral("new"), [] {
                                             return framed(new MarginNoteEditor(QStringLiteral("second law"), QString(),
                                                                                MarginNote::Side::right,
                                                                                QStringLiteral("transcript.note.add.button"), true),
                                                           320);
                                         }});
const GalleryRegistrar noteInsertEditor({QStringLiteral("NoteInsertEditor"), QStringLiteral("empty"),
                                         [] { return framed(new NoteInsertEditor, 420); }});
const GalleryRegistrar noteEditEditor({QStringLiteral("NoteEditEditor"), QStringLiteral("filled"), [] {
                                           return framed(new NoteEditEditor(QStringLiteral("Read chapter 4 before the exam")), 420);
                                       }});
const GalleryRegistrar colorPicker({QStringLiteral("HighlightColorPicker"), QStringLiteral("popover"),
                                    [] { return framed(new HighlightColorPicker, 220); }});

// A saved screenshot whose file could not be read.
const GalleryRegistrar unreadableScreenshot({QStringLiteral("ScreenshotRow"), QStringLiteral("unreadable"), [] {
                                                 CapturedScreenshot shot;
                                                 shot.id = QUuid::createUuid();
                                                 shot.timestamp = 30;
                                                 shot.unreadableFile = CapturedScreenshot::UnreadableFile{
                                                     QStringLiteral("0001_30.00.jpg"),
                                                     QStringLiteral("its picture is damaged"), QByteArray("damaged")};
                                                 // "0:30" is the timestamp of 30 seconds written as
                                                 // minutes and seconds.
                                                 return framed(new ScreenshotRow(shot, QStringLiteral("0:30")), 460);
                                             },
                                             {}, 460});

// All three sheets come from makeSheet, so each one writes its own font size to the shared
// defaults before it is built.
const GalleryRegistrar sheetSmall({QStringLiteral("PanelExpandedSheet"), QStringLiteral("font-12"),
                                   [] { return makeSheet(12, PanelTab::transcript); }});
const GalleryRegistrar sheetLarge({QStringLiteral("PanelExpandedSheet"), QStringLiteral("font-22"),
                                   [] { return makeSheet(22, PanelTab::transcript); }});
const GalleryRegistrar sheetNotes({QStringLiteral("PanelExpandedSheet"), QStringLiteral("notes-22"),
                                   [] { return makeSheet(22, PanelTab::notes); }});

// The panel in the main window, 1400 px wide, at the heights where its list
// once showed and hid its scroll bar without end: two screenshots and a note
// at 614 px, two short passages, two screenshots and a note at 680 px, four
// screenshots at 1017 px.
QWidget* makePanelWindow(int height, int passages, int screenshots, bool withNote)
{
    // The library path gets a fresh UUID folder under the temp directory, so each picture opens
    // its own empty library.
    WelcomeSheetModel::getStarted(true);
    const QString path = QDir::temp().filePath(QStringLiteral("vellumark-gallery-%1/library.sqlite")
                                                   .arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    QString error;
    // release() takes the store out of its unique_ptr. It is parented to the window afterwards, so
    // it is freed with the window.
    LibraryStore* store = LibraryStore::open(path, &error, LibraryStore::Autosave::disabled).release();
    MainWindow::Hooks hooks;
    hooks.startupSplash = MainWindow::StartupSplash::skip;
    auto* window = new MainWindow(*store, MainWindow::LaunchMaintenance::skip, hooks);
    store->setParent(window);
    // The height decides whether the panel's list has to scroll. This is the value the three
    // registrations below vary.
    window->setFixedSize(1400, height);
    window->dismissSplash();

    // With passages 0, no transcript data is set at all. Otherwise, mid(0, passages) keeps the
    // first passages segments, for example both for 2. If encodeList yields its other alternative,
    // std::get throws std::bad_variant_access.
    auto* lecture = new Lecture(QStringLiteral("Entropy"), std::nullopt, std::nullopt);
    lecture->setStatusRaw(QStringLiteral("complete"));
    const QList<TranscriptSegment> segments{
        {QUuid::createUuid(), QStringLiteral("Heat flows from hot to cold."), 1, 4, {}},
        {QUuid::createUuid(), QStringLiteral("Entropy never falls."), 12, 15, {}},
    };
    if (passages > 0)
        lecture->setTranscriptData(std::get<QByteArray>(TranscriptSegment::encodeList(segments.mid(0, passages))));
    if (withNote) {
        // The note's afterTimestamp of 7 matches the time of the first screenshot.
        lecture->setNotesData(QByteArray(
            R"([{"id":"0B9A6F7E-1C2D-4E5F-8A9B-0C1D2E3F4A5B","afterTimestamp":7,"text":"The slide shows the setup","createdAt":700000000}])"));
    }
    QList<CapturedScreenshot> shots;
    const QColor colours[] = {QColor(30, 64, 120), QColor(120, 40, 60), QColor(40, 100, 60), QColor(90, 60, 120)};
    // Screenshots fall at 7, 27, 47 and 67 for four slides. The colours repeat every four through
    // index % 4.
    for (int index = 0; index < screenshots; ++index)
        shots.append(screenshot(7 + 20 * index, colours[index % 4], QStringLiteral("Slide %1").arg(index + 1)));
    // The list is copied into the lambda, so the same screenshots come back for any lecture id.
    window->selectionLoader().setScreenshotLoader([shots](const QUuid&) { return shots; });
    // The lecture goes into the store before it is selected.
    store->insert(lecture);
    window->setSelectedLecture(lecture);
    return window;
}

std::function<bool(QWidget*)> panelShows(int screenshots)
{
    // The predicate is true once the window's state holds exactly the expected number of
    // screenshots and annotations have stopped loading. The static_cast relies on the widget being
    // the MainWindow built by makePanelWindow.
    return [screenshots](QWidget* widget) {
        const auto* window = static_cast<MainWindow*>(widget);
        return window->processingState().screenshots().size() == screenshots && !window->processingState().isLoadingAnnotations();
    };
}

// The heights and contents follow the comment above makePanelWindow. 1400 matches the window's
// fixed width.
const GalleryRegistrar panel614({QStringLiteral("MainWindow"), QStringLiteral("panel-614"),
                                 [] { return makePanelWindow(614, 0, 2, true); }, panelShows(2), 1400});
const GalleryRegistrar panel680({QStringLiteral("MainWindow"), QStringLiteral("panel-680"),
                                 [] { return makePanelWindow(680, 2, 2, true); }, panelShows(2), 1400});
const GalleryRegistrar panel1017({QStringLiteral("MainWindow"), QStringLiteral("panel-1017"),
                                  [] { return makePanelWindow(1017, 0, 4, false); }, panelShows(4), 1400});

} // namespace
