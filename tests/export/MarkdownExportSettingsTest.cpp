// The Markdown export pane: its rules on the model and the widget offscreen.

#include "export/ExportManager.h"
#include "export/MarkdownExportManager.h"
#include "export/MarkdownExportSettingsModel.h"
#include "export/MarkdownExportSettingsView.h"
#include "library/Lecture.h"
#include "library/SettingsAccessors.h"
#include "platform/settings/UserDefaults.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/SwitchControl.h"

#include "Widgets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "TaskRunner.h"

#include <gtest/gtest.h>

using namespace vellumark;

namespace {

// Test double installed as the shared file chooser. It counts each request, checks that a folder
// is being asked for, and calls the completion at once with the scripted answer, so the view has
// reacted before the click that opened it returns. An empty answer acts as a cancelled dialog.
class ScriptedChooser : public ui::FileChooser
{
public:
    QStringList answer;
    int asked = 0;
    void choose(QWidget*, const ui::FileChooserRequest& request, Completion onChosen) override
    {
        ++asked;
        EXPECT_EQ(request.kind, ui::FileChooserRequest::Kind::folder);
        onChosen(answer);
    }
};

} // namespace

// Checks the model's defaults, then that each setter writes to UserDefaults straight away. It
// starts by expecting both switches off, so it relies on the Markdown keys being unset when it
// runs.
TEST(MarkdownExportSettingsTest, ModelRulesAndStoredValues)
{
    MarkdownExportSettingsModel model;
    EXPECT_FALSE(model.enabled());
    EXPECT_FALSE(model.showsFolderAndImageSections());
    EXPECT_EQ(model.exampleLink(), QStringLiteral("![](images/filename.jpg)"));
    EXPECT_EQ(model.exampleSuffixKey(), QStringLiteral("settings.markdown.images.standard.suffix"));
    EXPECT_EQ(model.chooseButtonKey(), QStringLiteral("common.choose"));
    EXPECT_FALSE(model.showsFolderActions());

    model.setEnabled(true);
    model.setObsidianSyntax(true);
    EXPECT_TRUE(UserDefaults::standard()->value(QStringLiteral("markdownExportEnabled")).toBool());
    EXPECT_TRUE(UserDefaults::standard()->value(QStringLiteral("markdownExportObsidianSyntax")).toBool());
    EXPECT_TRUE(MarkdownExportSettingsModel().enabled()) << "a new pane reads what the last one stored";
    EXPECT_TRUE(MarkdownExportSettingsModel().obsidianSyntax());
    // With Obsidian syntax on, the sample link turns into a wiki-style embed and the caption key
    // follows it.
    EXPECT_EQ(model.exampleLink(), QStringLiteral("![[images/filename.jpg]]"));
    EXPECT_EQ(model.exampleSuffixKey(), QStringLiteral("settings.markdown.images.obsidian.suffix"));

    const QString folder = QDir::homePath() + QStringLiteral("/Vault");
    QDir().mkpath(folder);
    // An empty path is how a cancelled choice arrives, and it leaves the custom directory unset.
    model.chooseFolder(QString()); // cancelled
    EXPECT_EQ(model.customDirectory(), std::nullopt);
    model.chooseFolder(folder);
    EXPECT_EQ(SettingsAccessors::markdownExportDirectory(), folder);
    // Once a folder is stored, the button label key changes from "common.choose" to
    // "common.change", and a fresh model offers the folder actions.
    EXPECT_EQ(model.chooseButtonKey(), QStringLiteral("common.change"));
    EXPECT_TRUE(MarkdownExportSettingsModel().showsFolderActions());

    // Resetting clears both the directory and its stored bookmark key.
    model.resetFolder();
    EXPECT_EQ(SettingsAccessors::markdownExportDirectory(), std::nullopt);
    EXPECT_FALSE(UserDefaults::standard()->contains(QStringLiteral("markdownExportDirectoryBookmark")));

    // Turns both switches back off so the stored state matches what the other tests expect at
    // their start.
    model.setEnabled(false);
    model.setObsidianSyntax(false);
    EXPECT_FALSE(UserDefaults::standard()->value(QStringLiteral("markdownExportEnabled")).toBool());
    EXPECT_FALSE(MarkdownExportSettingsModel().obsidianSyntax());
    EXPECT_FALSE(model.showsFolderActions());
}

// Drives the real widget: the folder and image sections stay hidden until the enabled switch is
// clicked.
TEST(MarkdownExportSettingsTest, PaneShowsSectionsAndChoosesAFolder)
{
    ScriptedChooser chooser;
    // The chooser must be shared before any click on the choose button, because the view reaches
    // it through this shared slot.
    ui::FileChooser::setShared(&chooser);
    MarkdownExportSettingsView view;
    view.show();
    auto* enabled = test::requireChild<ui::SwitchControl>(view, QStringLiteral("markdownExportEnabled"));
    auto* folderSection = test::requireChild<QWidget>(view, QStringLiteral("folderSection"));
    auto* imageSection = test::requireChild<QWidget>(view, QStringLiteral("imageSection"));
    EXPECT_FALSE(folderSection->isVisible());
    EXPECT_FALSE(imageSection->isVisible());

    // A click on the switch writes the setting right away and shows both sections without any
    // further step.
    QTest::mouseClick(enabled, Qt::LeftButton);
    EXPECT_TRUE(UserDefaults::standard()->value(QStringLiteral("markdownExportEnabled")).toBool());
    EXPECT_TRUE(folderSection->isVisible());
    EXPECT_TRUE(imageSection->isVisible());
    EXPECT_TRUE(test::requireChild<QLabel>(view, QStringLiteral("exampleLink"))->text().contains(QStringLiteral("![](images/filename.jpg)")));

    auto* choose = test::requireChild<QPushButton>(view, QStringLiteral("chooseFolder"));
    auto* reset = test::requireChild<QPushButton>(view, QStringLiteral("resetFolder"));
    EXPECT_FALSE(reset->isVisible());
    // A cancelled choice stores no directory, so the reset button stays hidden.
    chooser.answer = {}; // cancelled: nothing changes
    choose->click();
    EXPECT_EQ(SettingsAccessors::markdownExportDirectory(), std::nullopt);
    const QString folder = QDir::homePath() + QStringLiteral("/Vault");
    QDir().mkpath(folder);
    chooser.answer = {folder};
    choose->click();
    // A count of two shows that both the cancelled click and the real click reached the chooser.
    EXPECT_EQ(chooser.asked, 2);
    EXPECT_EQ(SettingsAccessors::markdownExportDirectory(), folder);
    EXPECT_TRUE(reset->isVisible());
    // The label's tooltip carries the full stored path.
    EXPECT_EQ(test::requireChild<QLabel>(view, QStringLiteral("folderLabel"))->toolTip(), folder);

    reset->click();
    EXPECT_EQ(SettingsAccessors::markdownExportDirectory(), std::nullopt);
    EXPECT_FALSE(reset->isVisible());
    // The chooser is a local object, so it is unshared before it goes out of scope, and the switch
    // is then turned off to restore the default.
    ui::FileChooser::setShared(nullptr);
    QTest::mouseClick(enabled, Qt::LeftButton);
    EXPECT_FALSE(UserDefaults::standard()->value(QStringLiteral("markdownExportEnabled")).toBool());
}

// What the pane's two switches say is what the next export does.
TEST(MarkdownExportSettingsTest, TheExportFollowsThePanesSwitches)
{
    // A small lecture with one transcript segment and one screenshot at 1.0 s. The expected image
    // links below are the ones the export gives this single screenshot.
    Lecture lecture(QStringLiteral("Cells"), std::nullopt, std::nullopt);
    lecture.setDateAdded(QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
    const QList<TranscriptSegment> segments{{QUuid::createUuid(), QStringLiteral("Cells are small."), 0.0, 1.6, {}}};
    QImage image(160, 90, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QList<CapturedScreenshot> screenshots{{QUuid::createUuid(), image, QImage(), 1.0}};
    // Runs the export to completion and ignores progress. It returns the path Cells.md next to the
    // returned index file, whether or not that file was written.
    const auto exportNow = [&] {
        const QString index = test::runOrThrow(ExportManager::exportLecture(lecture, segments, screenshots, std::nullopt, std::nullopt,
                                                                            std::nullopt, [](const QString&, double) {}));
        return QFileInfo(index).absolutePath() + QStringLiteral("/Cells.md");
    };

    MarkdownExportSettingsView view;
    view.show();
    auto* enabled = view.findChild<ui::SwitchControl*>(QStringLiteral("markdownExportEnabled"));
    ASSERT_NE(enabled, nullptr);
    // With the pane switched off, the export writes no Markdown file.
    EXPECT_FALSE(QFile::exists(exportNow())) << "off: no Markdown file";

    QTest::mouseClick(enabled, Qt::LeftButton);
    const QString markdown = exportNow();
    QFile standard(markdown);
    ASSERT_TRUE(standard.open(QIODevice::ReadOnly));
    EXPECT_TRUE(standard.readAll().contains("![](images/0001_001.00.jpg)"));
    standard.close();

    auto* obsidian = view.findChild<ui::SwitchControl*>(QStringLiteral("markdownExportObsidianSyntax"));
    ASSERT_TRUE(obsidian && obsidian->isVisible());
    // The Obsidian switch is visible only while export is enabled. Clicking it makes the next
    // export rewrite the same file with wiki-style embeds.
    QTest::mouseClick(obsidian, Qt::LeftButton);
    exportNow();
    QFile wikiLinks(markdown);
    ASSERT_TRUE(wikiLinks.open(QIODevice::ReadOnly));
    EXPECT_TRUE(wikiLinks.readAll().contains("![[images/0001_001.00.jpg]]"));

    // Turns both switches back off and deletes the export folder, so later runs start with no
    // files and default settings.
    QTest::mouseClick(obsidian, Qt::LeftButton);
    QTest::mouseClick(enabled, Qt::LeftButton);
    QDir(QFileInfo(markdown).absolutePath()).removeRecursively();
}
