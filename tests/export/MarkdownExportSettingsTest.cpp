// The Markdown export pane: its rules on the model and the widget offscreen.

#include "export/MarkdownExportManager.h"
#include "export/MarkdownExportSettingsModel.h"
#include "export/MarkdownExportSettingsView.h"
#include "library/SettingsAccessors.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/SwitchControl.h"

#include "Widgets.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

using namespace vellumark;

namespace {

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
    EXPECT_TRUE(QSettings().value(QStringLiteral("markdownExportEnabled")).toBool());
    EXPECT_TRUE(QSettings().value(QStringLiteral("markdownExportObsidianSyntax")).toBool());
    EXPECT_EQ(model.exampleLink(), QStringLiteral("![[images/filename.jpg]]"));
    EXPECT_EQ(model.exampleSuffixKey(), QStringLiteral("settings.markdown.images.obsidian.suffix"));

    const QString folder = QDir::homePath() + QStringLiteral("/Vault");
    QDir().mkpath(folder);
    model.chooseFolder(QString()); // cancelled
    EXPECT_EQ(model.customDirectory(), std::nullopt);
    model.chooseFolder(folder);
    EXPECT_EQ(SettingsAccessors::markdownExportDirectory(), folder);
    EXPECT_EQ(model.chooseButtonKey(), QStringLiteral("common.change"));
    EXPECT_TRUE(MarkdownExportSettingsModel().showsFolderActions());

    model.resetFolder();
    EXPECT_EQ(SettingsAccessors::markdownExportDirectory(), std::nullopt);
    EXPECT_FALSE(QSettings().contains(QStringLiteral("markdownExportDirectoryBookmark")));
    EXPECT_FALSE(model.showsFolderActions());
}

TEST(MarkdownExportSettingsTest, PaneShowsSectionsAndChoosesAFolder)
{
    ScriptedChooser chooser;
    ui::FileChooser::setShared(&chooser);
    MarkdownExportSettingsView view;
    view.show();
    auto* enabled = test::requireChild<ui::SwitchControl>(view, QStringLiteral("markdownExportEnabled"));
    auto* folderSection = test::requireChild<QWidget>(view, QStringLiteral("folderSection"));
    auto* imageSection = test::requireChild<QWidget>(view, QStringLiteral("imageSection"));
    EXPECT_FALSE(folderSection->isVisible());
    EXPECT_FALSE(imageSection->isVisible());

    QTest::mouseClick(enabled, Qt::LeftButton);
    EXPECT_TRUE(QSettings().value(QStringLiteral("markdownExportEnabled")).toBool());
    EXPECT_TRUE(folderSection->isVisible());
    EXPECT_TRUE(imageSection->isVisible());
    EXPECT_TRUE(test::requireChild<QLabel>(view, QStringLiteral("exampleLink"))->text().contains(QStringLiteral("![](images/filename.jpg)")));

    auto* choose = test::requireChild<QPushButton>(view, QStringLiteral("chooseFolder"));
    auto* reset = test::requireChild<QPushButton>(view, QStringLiteral("resetFolder"));
    EXPECT_FALSE(reset->isVisible());
    chooser.answer = {}; // cancelled: nothing changes
    choose->click();
    EXPECT_EQ(SettingsAccessors::markdownExportDirectory(), std::nullopt);
    const QString folder = QDir::homePath() + QStringLiteral("/Vault");
    QDir().mkpath(folder);
    chooser.answer = {folder};
    choose->click();
    EXPECT_EQ(chooser.asked, 2);
    EXPECT_EQ(SettingsAccessors::markdownExportDirectory(), folder);
    EXPECT_TRUE(reset->isVisible());
    EXPECT_EQ(test::requireChild<QLabel>(view, QStringLiteral("folderLabel"))->toolTip(), folder);

    reset->click();
    EXPECT_EQ(SettingsAccessors::markdownExportDirectory(), std::nullopt);
    EXPECT_FALSE(reset->isVisible());
    ui::FileChooser::setShared(nullptr);
}
