// The sidebar's widgets forward what the core decides: menu actions in the
// interface language that hand their item back, the footer's figures, and
// the welcome view's file drop.

#include "app/InlineNameEditor.h"
#include "app/SidebarMenuBuilder.h"
#include "app/StatisticsFooterView.h"
#include "app/WelcomeDropFilter.h"
#include "library/Lecture.h"
#include "library/LectureFolder.h"
#include "library/LocalizationManager.h"

#include "EnglishAfterwards.h"
#include "Widgets.h"

#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

using namespace vellumark;

// Builds the context menu for a lecture filed in Physics and checks that its labels come from the
// localization table and that each action passes its own item to the handler.
TEST(SidebarWidgetsTest, MenuActionsHandTheirItemBack)
{
    LectureFolder physics(QStringLiteral("Physics"), 0);
    Lecture lecture(QStringLiteral("Optics"), std::nullopt, std::nullopt);
    lecture.setFolderID(physics.id());
    QMenu menu;
    std::optional<SidebarMenu::Item> triggered;
    // The storage location given is iCloud, which is why the third entry offers moving the export
    // to local storage.
    SidebarMenuBuilder::fill(menu, SidebarMenu::lectureContextMenu(lecture, {&physics}, true, ExportManager::ExportStorageLocation::icloud),
                             [&](const SidebarMenu::Item& item) { triggered = item; });

    const QList<QAction*> actions = menu.actions();
    // The delete action is expected at index 4, after the move submenu, a separator, the storage
    // move and one more entry.
    ASSERT_EQ(actions.size(), 5);
    EXPECT_EQ(actions.at(0)->text(), localized(QStringLiteral("sidebar.lecture.move.to.folder")));
    // If localized handed back the key unchanged, the check above would pass without any
    // translation, so the raw key is ruled out as well.
    EXPECT_NE(actions.at(0)->text(), QStringLiteral("sidebar.lecture.move.to.folder")) << "the key has a text";
    EXPECT_TRUE(actions.at(1)->isSeparator());
    EXPECT_EQ(actions.at(2)->text(), QStringLiteral("Move Export to Local Storage"));
    const QList<QAction*> folders = actions.at(0)->menu()->actions();
    // The submenu has two entries before the folders; the first removes the lecture from its
    // folder, and Physics comes third.
    ASSERT_EQ(folders.size(), 3);
    EXPECT_EQ(folders.at(2)->text(), QStringLiteral("Physics"));
    // The folder the lecture is already in is listed but disabled, so it cannot be picked as a
    // move target.
    EXPECT_FALSE(folders.at(2)->isEnabled());

    folders.at(0)->trigger();
    ASSERT_TRUE(triggered);
    EXPECT_EQ(triggered->command, SidebarMenu::Command::removeFromFolder);
    // Triggering a top-level action replaces the stored item, so the command read next is the
    // delete's.
    actions.at(4)->trigger();
    EXPECT_EQ(triggered->command, SidebarMenu::Command::deleteLecture);
}

TEST(SidebarWidgetsTest, FooterShowsTheFormattedFigures)
{
    StatisticsFooterView footer;
    // The label is looked up by object name on every call, so each read shows its text after the
    // latest setFigures.
    const auto text = [&](const char* name) { return test::requireChild<QLabel>(footer, QString::fromLatin1(name))->text(); };
    // A duration of 7384.9 s is 2 whole hours with 184.9 s left, of which 3 whole minutes show,
    // giving "2h 3m"; 1500 words show as "1.5k".
    footer.setFigures({1, 7384.9, 1500, 12});
    EXPECT_EQ(text("lecturesValue"), QStringLiteral("1"));
    EXPECT_EQ(text("lecturesLabel"), localized(QStringLiteral("sidebar.stats.lecture.singular")));
    EXPECT_EQ(text("durationValue"), QStringLiteral("2h 3m"));
    EXPECT_EQ(text("wordsValue"), QStringLiteral("1.5k"));
    // Two lectures switch the label to the plural key, and a zero duration shows a dash instead of
    // zero hours and minutes.
    footer.setFigures({2, 0, 0, 0});
    EXPECT_EQ(text("lecturesLabel"), localized(QStringLiteral("sidebar.stats.lecture.plural")));
    EXPECT_EQ(text("durationValue"), QStringLiteral("—"));
}

// The community link speaks the interface's language, as the figures'
// labels do; it was English in every language.
TEST(SidebarWidgetsTest, TheCommunityLinkIsInTheInterfacesLanguage)
{
    test::EnglishAfterwards english;
    LocalizationManager::shared().setCurrentLanguage(LocalizationManager::Language::german);
    StatisticsFooterView footer;
    auto* link = test::requireChild<QPushButton>(footer, QStringLiteral("communityLink"));
    EXPECT_EQ(link->accessibleName(), QStringLiteral("Community beitreten"));
    EXPECT_EQ(link->toolTip(), QStringLiteral("Der Vellumark-Community auf Discord beitreten"));
    LocalizationManager::shared().setCurrentLanguage(LocalizationManager::Language::english);
    // The footer already exists, so retranslate is called to re-read the link's texts after the
    // language changes back.
    footer.retranslate();
    EXPECT_EQ(link->accessibleName(), QStringLiteral("Join the Community"));
}

// Two rows of two cells at every width the sidebar takes, figures whole.
TEST(SidebarWidgetsTest, FooterShowsTwoRowsOfTwoAtEveryWidth)
{
    // A fresh footer for each width keeps one width's layout from carrying into the next.
    for (const int width : {180, 220, 280}) {
        SCOPED_TRACE(width);
        StatisticsFooterView footer;
        footer.setFigures({27, 98765.0, 123456, 842});
        footer.setShowsGrid(true);
        footer.resize(width, footer.sizeHint().height());
        footer.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&footer));
        const auto cell = [&footer](const char* name) { return test::requireChild<QWidget>(footer, QLatin1String(name))->geometry(); };
        EXPECT_EQ(cell("lectures").top(), cell("duration").top());
        EXPECT_EQ(cell("words").top(), cell("screenshots").top());
        // The second row starts below the first row's bottom edge, so the rows never overlap.
        EXPECT_GT(cell("words").top(), cell("lectures").bottom());
        EXPECT_EQ(cell("lectures").left(), cell("words").left());
        EXPECT_EQ(cell("duration").left(), cell("screenshots").left());
        // Each column takes half the width within a pixel of rounding: at 180 the lectures cell
        // may be 89 to 91 px wide.
        EXPECT_NEAR(cell("lectures").width(), width / 2, 1);
        for (const char* value : {"lecturesValue", "durationValue", "wordsValue", "screenshotsValue"}) {
            auto* label = footer.findChild<QLabel*>(QLatin1String(value));
            // A tooltip on a value is taken as the sign that it was cut short, so each value must
            // have none.
            EXPECT_TRUE(label->toolTip().isEmpty()) << value << " is cut short: " << label->text().toStdString();
            EXPECT_LE(label->geometry().right(), label->parentWidget()->width()) << value;
        }
    }
}

// A drop filter on a plain widget must ignore a text drag, accept a drag of file URLs and report
// only the first video of the drop.
TEST(SidebarWidgetsTest, WelcomeDropTakesTheFirstVideo)
{
    QTemporaryDir folder;
    // Only the .MOV file is created; other.mp4 is named in the drop but never exists on disk.
    QFile(folder.filePath(QStringLiteral("Lecture 1.MOV"))).open(QIODevice::WriteOnly);
    QWidget view;
    WelcomeDropFilter filter(&view);
    QSignalSpy dropping(&filter, &WelcomeDropFilter::droppingChanged);
    QSignalSpy videos(&filter, &WelcomeDropFilter::videoDropped);

    QMimeData text;
    text.setText(QStringLiteral("selected text"));
    // A drag carrying only text must leave the filter out of its dropping state.
    QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &refused);
    EXPECT_FALSE(filter.isDroppingFile());

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(folder.filePath(QStringLiteral("Lecture 1.MOV"))),
                   QUrl::fromLocalFile(folder.filePath(QStringLiteral("other.mp4")))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(filter.isDroppingFile());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &drop);
    EXPECT_FALSE(filter.isDroppingFile());
    // Two changes: into the dropping state on the file drag's enter and out of it on the drop; the
    // text drag adds none.
    EXPECT_EQ(dropping.count(), 2);
    // Two URLs are dropped but one video is reported, titled by its file name without the
    // extension.
    ASSERT_EQ(videos.count(), 1);
    const auto video = videos.first().first().value<WelcomeDrop::DroppedVideo>();
    EXPECT_EQ(video.title, QStringLiteral("Lecture 1"));
}

TEST(SidebarWidgetsTest, InlineEditorTakesFocusThenCommitsOrCancels)
{
    QWidget window;
    auto* other = new QLineEdit(&window);
    auto* editor = new InlineNameEditor(QStringLiteral("Physics"), &window);
    QSignalSpy committed(editor, &InlineNameEditor::committed);
    QSignalSpy cancelled(editor, &InlineNameEditor::cancelled);
    window.show();
    // Focus starts on the other field, so the wait below shows the editor takes focus itself once
    // the window is active.
    other->setFocus();
    QApplication::setActiveWindow(&window);
    EXPECT_TRUE(QTest::qWaitFor([&] { return editor->hasFocus(); }, 5000));

    QTest::keyClicks(editor, QStringLiteral("  Optics"));
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_EQ(committed.count(), 1);
    EXPECT_EQ(committed.first().first().toString(), QStringLiteral("  Optics")) << "the text as typed; trimming is the rule's";
    // Escape after a commit emits cancelled and no second commit.
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_EQ(committed.count(), 1);
}
