#pragma once

#include <QWidget>

class QLabel;

namespace vellumark {

// Holds the place of a settings tab whose pane another part of the
// application provides; it goes once that pane exists.
class PendingSettingsPane : public QWidget
{
    Q_OBJECT

public:
    explicit PendingSettingsPane(const QString& objectName, QWidget* parent = nullptr);

private:
    QLabel* m_text = nullptr;
};

} // namespace vellumark
