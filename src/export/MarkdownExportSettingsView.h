#pragma once

#include <QWidget>

#include <functional>

class QFrame;
class QLabel;
class QPushButton;

namespace vellumark {

class MarkdownExportSettingsModel;

namespace ui {
class SwitchControl;
}

// The Markdown export pane of the settings window: the export switch, the
// folder that receives the Markdown files and the form of the image links.
// Its rules live in MarkdownExportSettingsModel; this widget shows them.
class MarkdownExportSettingsView : public QWidget
{
    Q_OBJECT

public:
    explicit MarkdownExportSettingsView(QWidget* parent = nullptr);

    MarkdownExportSettingsModel& model() const { return *m_model; }

private:
    void updateTexts();
    void updateState();
    void chooseFolder();

    MarkdownExportSettingsModel* m_model;
    ui::SwitchControl* m_enabledSwitch;
    QLabel* m_enabledTitle;
    QLabel* m_enabledDetail;
    QWidget* m_folderSection;
    QFrame* m_folderDivider;
    QFrame* m_imageDivider;
    QLabel* m_folderTitle;
    QLabel* m_folderDetail;
    QLabel* m_folderIcon;
    QLabel* m_folderLabel;
    QPushButton* m_chooseButton;
    QPushButton* m_resetButton;
    QPushButton* m_openButton;
    QWidget* m_imageSection;
    QLabel* m_imageTitle;
    ui::SwitchControl* m_obsidianSwitch;
    QLabel* m_obsidianTitle;
    QLabel* m_example;
    std::function<void(const QString&)> m_showFolderText;
};

} // namespace vellumark
