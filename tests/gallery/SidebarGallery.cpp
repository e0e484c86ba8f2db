// The library sidebar's rows and footer: folder rows collapsed, expanded,
// renaming and under a drag; lecture rows in every status with and without a
// picture and export badge; the statistics footer with figures and empty;
// the real sidebar with a folder row under a drag and with a folder being
// renamed, and the folder row's context menu.

#include "GalleryRegistry.h"

#include "app/LibraryDeletion.h"
#include "app/LibraryRowPainter.h"
#include "app/LibrarySidebarModel.h"
#include "app/LibrarySidebarView.h"
#include "app/SidebarFolderActions.h"
#include "app/SidebarMenuBuilder.h"
#include "app/StatisticsFooterView.h"
#include "library/LibraryStore.h"
#include "library/LocalizationManager.h"
#include "library/LectureStatus.h"
#include "platform/ui/KitColors.h"

#include <QDir>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QWidget>

using namespace vellumark;
using namespace vellumark::gallery;

namespace {

// Paints a 96 by 64 picture with a gradient from the colour to a darker shade. Two white bars, the
// lower one half transparent, stand for a slide's text.
QImage slide(const QColor& colour)
{
    QImage image(96, 64, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 96, 64);
    gradient.setColorAt(0, colour);
    gradient.setColorAt(1, colour.darker(180));
    painter.fillRect(image.rect(), gradient);
    painter.fillRect(QRect(12, 14, 60, 6), Qt::white);
    painter.fillRect(QRect(12, 28, 44, 4), QColor(255, 255, 255, 180));
    return image;
}

// Paints sidebar rows straight through LibraryRowPainter, without a model or store. One variant
// shows the folder rows, the other one lecture row per status.
class RowsPreview : public QWidget
{
public:
    enum class Variant { folders, lectures };

    explicit RowsPreview(Variant variant)
        : m_variant(variant)
    {
        if (variant == Variant::folders) {
            m_folders = {
                {QStringLiteral("Physics"), false, 3, false},
                {QStringLiteral("Organic Chemistry and Biochemistry of the Cell"), true, 12, false},
                {QStringLiteral("Seminars"), false, 0, true},
                {QStringLiteral("Renaming"), false, 1, false},
            };
            // The line edit stands over the fourth folder row's name, which paintEvent clears so
            // the editor shows alone there.
            m_rename = new QLineEdit(QStringLiteral("Linear Algebra"), this);
            m_rename->setFrame(false);
        } else {
            using Status = LectureStatus;
            // There is one row per status from allCases, titled in the same order. Even rows get a
            // picture from colours at index / 2; for example, row 6 uses the fourth colour. Badges
            // follow index % 3: 1 gives icloud, 2 gives internaldrive, 0 gives none. Rows from 6
            // on are indented as if they sat in a folder.
            const QList<Status> statuses = LectureStatusText::allCases();
            const QStringList titles{QStringLiteral("Quantum Mechanics 1: Wave Functions"), QStringLiteral("Thermodynamics"),
                                     QStringLiteral("Introduction to Algorithms and Data Structures, Lecture 14"), QStringLiteral("Optics"),
                                     QStringLiteral("Cell Biology"), QStringLiteral("Macroeconomics"), QStringLiteral("Linear Algebra"),
                                     QStringLiteral("Statistics")};
            const QList<QColor> colours{QColor(52, 120, 246), QColor(230, 126, 34), QColor(39, 174, 96), QColor(142, 68, 173)};
            for (int index = 0; index < statuses.size(); ++index) {
                const LectureRowPresentation::Status status = LectureRowPresentation::status(statuses.at(index));
                LibraryRowPainter::LectureRow row{titles.at(index), status, localized(status.textKey), {}, {}, 0};
                if (index % 2 == 0)
                    row.picture = slide(colours.at(index / 2));
                if (index % 3 == 1)
                    row.badgeSymbol = QStringLiteral("icloud");
                if (index % 3 == 2)
                    row.badgeSymbol = QStringLiteral("internaldrive");
                if (index >= 6)
                    row.indent = LibraryRowPainter::lectureIndentInFolder;
                m_lectures.append(row);
            }
        }
    }

    QSize sizeHint() const override
    {
        // The hint is 280 wide and exactly tall enough for every row of the chosen variant.
        const int rows = m_variant == Variant::folders ? m_folders.size() : m_lectures.size();
        const int height = m_variant == Variant::folders ? LibraryRowPainter::folderRowHeight() : LibraryRowPainter::lectureRowHeight();
        return {280, rows * height};
    }

protected:
    // rowRect depends on the widget's width, so the editor is placed again on every resize.
    void resizeEvent(QResizeEvent*) override
    {
        if (m_rename)
            m_rename->setGeometry(LibraryRowPainter::folderNameRect(rowRect(3)));
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), ui::KitColors::color(ui::ColorToken::raisedBackground, palette()));
        if (m_variant == Variant::folders) {
            for (int index = 0; index < m_folders.size(); ++index) {
                LibraryRowPainter::FolderRow row = m_folders.at(index);
                // The name is cleared only on the painted copy, so m_folders keeps "Renaming".
                if (index == 3)
                    row.name.clear();
                LibraryRowPainter::paintFolderRow(painter, rowRect(index), row, palette());
            }
            return;
        }
        for (int index = 0; index < m_lectures.size(); ++index)
            LibraryRowPainter::paintLectureRow(painter, rowRect(index), m_lectures.at(index), palette());
    }

private:
    // Rows are stacked with no gap, each as wide as the widget and as tall as the painter's row
    // height for the variant.
    QRect rowRect(int index) const
    {
        const int height = m_variant == Variant::folders ? LibraryRowPainter::folderRowHeight() : LibraryRowPainter::lectureRowHeight();
        return QRect(0, index * height, width(), height);
    }

    Variant m_variant;
    QList<LibraryRowPainter::FolderRow> m_folders;
    QList<LibraryRowPainter::LectureRow> m_lectures;
    QLineEdit* m_rename = nullptr;
};

// The grid shows only when figures are set, so the empty-library picture has neither.
QWidget* footer(bool withLectures)
{
    auto* view = new StatisticsFooterView;
    if (withLectures)
        view->setFigures({27, 98765.0, 123456, 842});
    view->setShowsGrid(withLectures);
    return view;
}

// The sidebar over a small library: Physics expanded with two lectures,
// Modern History collapsed with one, two unfiled lectures. The store, model
// and deletion service go with the view.
enum class SidebarState { folderDropTarget, unfiledDropTarget, renaming };

// Builds the library described above in a fresh temporary database with autosave disabled. The
// store, model and deletion service are parented to the view so they are freed with it. Then the
// data is fetched, Physics is expanded and the requested state is applied.
LibrarySidebarView* sidebar(SidebarState state)
{
    const QString path = QDir::temp().filePath(QStringLiteral("vellumark-gallery-%1/library.sqlite")
                                                   .arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    QString error;
    LibraryStore* store = LibraryStore::open(path, &error, LibraryStore::Autosave::disabled).release();
    auto* physics = new LectureFolder(QStringLiteral("Physics 101"), 0);
    auto* history = new LectureFolder(QStringLiteral("Modern History"), 1);
    store->insert(physics);
    store->insert(history);
    struct Entry
    {
        const char* title;
        const char* status;
        LectureFolder* folder;
    };
    const Entry entries[] = {
        {"Thermodynamics and the Second Law", "complete", physics},
        {"Waves and Oscillations", "transcribing", physics},
        {"The Industrial Revolution", "complete", history},
        {"Guest Talk: Writing Good Notes", "pending", nullptr},
        {"Statistics Primer", "failed", nullptr},
    };
    // age goes from 0 to 4. The durations are 2400, 3000, 3600, 4200 and 4800, and the dates go
    // back one day per lecture from 30 November at 09:00 UTC. The post-increment happens after the
    // duration has used the same age.
    int age = 0;
    for (const Entry& entry : entries) {
        auto* lecture = new Lecture(QString::fromUtf8(entry.title), std::nullopt, std::nullopt);
        lecture->setStatusRaw(QString::fromLatin1(entry.status));
        lecture->setDuration(2400 + 600 * age);
        lecture->setDateAdded(QDateTime(QDate(2026, 11, 30), QTime(9, 0), Qt::UTC).addDays(-age++));
        if (entry.folder)
            lecture->setFolderID(entry.folder->id());
        store->insert(lecture);
    }
    auto* model = new LibrarySidebarModel(*store);
    auto* deletion = new LibraryDeletion(*store, {});
    auto* view = new LibrarySidebarView(*model, *deletion);
    deletion->setParent(view);
    model->setParent(view);
    store->setParent(view);
    view->setMinimumHeight(560);
    // Data is fetched before the folder is expanded and the drop or rename state is set.
    model->fetchData();
    model->setExpandedFolderIDs({physics->id()});
    switch (state) {
    case SidebarState::folderDropTarget: model->setDropTargetFolderID(history->id()); break;
    case SidebarState::unfiledDropTarget: model->setUnfiledDropTargeted(true); break;
    case SidebarState::renaming: view->folderActions().beginRename(*history); break;
    }
    return view;
}

bool sidebarReady(QWidget* widget)
{
    auto* view = static_cast<LibrarySidebarView*>(widget);
    // The model is found as a child of the view, which it became when it was parented above.
    auto* model = view->findChild<LibrarySidebarModel*>();
    // Ready once the model's statistics count at least one lecture.
    return model && model->stats().lectureCount > 0;
}

QWidget* folderMenu()
{
    auto* menu = new QMenu;
    // The handler ignores every chosen item, since the menu is only shown.
    SidebarMenuBuilder::fill(*menu, SidebarFolderActions::folderMenu(), [](const SidebarMenu::Item&) {});
    return menu;
}

const GalleryRegistrar sidebarDropTarget({QStringLiteral("LibrarySidebarView"), QStringLiteral("folder-under-drag"),
                                          [] { return sidebar(SidebarState::folderDropTarget); }, sidebarReady, 260});
const GalleryRegistrar sidebarUnfiledTarget({QStringLiteral("LibrarySidebarView"), QStringLiteral("unfiled-under-drag"),
                                             [] { return sidebar(SidebarState::unfiledDropTarget); }, sidebarReady, 260});
const GalleryRegistrar sidebarRenaming({QStringLiteral("LibrarySidebarView"), QStringLiteral("renaming-folder"),
                                        [] { return sidebar(SidebarState::renaming); }, sidebarReady, 260});
const GalleryRegistrar folderContextMenu({QStringLiteral("SidebarFolderMenu"), QStringLiteral("folder-row"), folderMenu, {}, 0});

const GalleryRegistrar folderRows({QStringLiteral("SidebarFolderRows"), QStringLiteral("collapsed-expanded-drop-renaming"),
                                   [] { return new RowsPreview(RowsPreview::Variant::folders); }, {}, 280});
const GalleryRegistrar lectureRows({QStringLiteral("SidebarLectureRows"), QStringLiteral("every-status"),
                                    [] { return new RowsPreview(RowsPreview::Variant::lectures); }, {}, 280});
// The three footer widths of 280, 220 and 180 show the same figures at successively narrower
// sizes.
const GalleryRegistrar footerFigures({QStringLiteral("StatisticsFooterView"), QStringLiteral("figures"), [] { return footer(true); }, {}, 280});
const GalleryRegistrar footerNarrow({QStringLiteral("StatisticsFooterView"), QStringLiteral("figures-narrowest"), [] { return footer(true); }, {}, 180});
const GalleryRegistrar footerDefault({QStringLiteral("StatisticsFooterView"), QStringLiteral("figures-usual"), [] { return footer(true); }, {}, 220});
const GalleryRegistrar footerEmpty({QStringLiteral("StatisticsFooterView"), QStringLiteral("empty-library"), [] { return footer(false); }, {}, 280});

} // namespace
