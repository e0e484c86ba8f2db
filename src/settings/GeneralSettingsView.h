#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QVBoxLayout;

namespace vellumark {

class IntervalSlider;

namespace ui {
class SwitchControl;
}

// The General tab: interface language, the screenshot interval, the export
// storage with its folder, and the about block. 460 wide.
class GeneralSettingsView : public QWidget
{
    Q_OBJECT

public:
    explicit GeneralSettingsView(QWidget* parent = nullptr);

    double screenshotInterval() const { return m_screenshotInterval; }
    QString exportRootURL() const { return m_exportRootURL; }

    // The switch of the export storage: on sends exports to the synced folder.
    void setExportsToSyncedFolder(bool on);
    // Creates the export folder when missing and opens it in the file manager.
    void openExportFolder();

private:
    void setScreenshotInterval(double seconds);
    void rebuild();

    double m_screenshotInterval;
    QString m_exportRootURL;
    QVBoxLayout* m_layout = nullptr;
    QLabel* m_intervalLabel = nullptr;
};

} // namespace vellumark
