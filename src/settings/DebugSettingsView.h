#pragma once

#include <QWidget>

class QLabel;

namespace vellumark {

namespace ui {
class SwitchControl;
}

// The Privacy tab: one switch for the consent to error reporting, stored at
// once under `errorReportingEnabled`; changes made elsewhere (the welcome
// sheet) show here at once.
class DebugSettingsView : public QWidget
{
    Q_OBJECT

public:
    explicit DebugSettingsView(QWidget* parent = nullptr);

    bool errorReportingEnabled() const;
    void setErrorReportingEnabled(bool on);

private:
    void retranslate();
    void showStoredConsent();

    QLabel* m_header = nullptr;
    QLabel* m_toggleTitle = nullptr;
    QLabel* m_footer = nullptr;
    ui::SwitchControl* m_toggle = nullptr;
    bool m_showingStoredConsent = false;
};

} // namespace vellumark
