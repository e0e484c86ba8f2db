#pragma once

#include <QDialog>

class QCheckBox;
class QToolButton;
class QVBoxLayout;

namespace vellumark {

namespace ui {
class SwitchControl;
}

// The first-run sheet: what the application does, the interface language,
// the consent to error reporting and the get-started button, which records
// "hasSeenWelcomeSheet" only with its checkbox on. Escape does nothing; a
// close by the window manager counts as get started.
//
//     ui::Sheet::present(new WelcomeSheet, mainWindow);
class WelcomeSheet : public QDialog
{
    Q_OBJECT

public:
    explicit WelcomeSheet(QWidget* parent = nullptr);

    bool dontShowAgain() const { return m_dontShowAgain; }
    void setDontShowAgain(bool on);
    void chooseLanguage(int languageIndex);
    void getStarted();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void rebuild();
    void showStoredConsent();

    bool m_dontShowAgain = false;
    bool m_finished = false;
    bool m_emojiFlags = false;
    bool m_showingStoredConsent = false;
    QVBoxLayout* m_layout = nullptr;
    ui::SwitchControl* m_consent = nullptr;
};

} // namespace vellumark
