#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace vellumark {

// The detail pane while no lecture is selected: a greeting and a button that
// opens the import sheet.
class WelcomeView : public QWidget
{
    Q_OBJECT

public:
    explicit WelcomeView(QWidget* parent = nullptr);

    QPushButton* importButton() const { return m_import; }
    void retranslate();

Q_SIGNALS:
    void importRequested();

private:
    QLabel* m_title;
    QLabel* m_subtitle;
    QPushButton* m_import;
};

} // namespace vellumark
