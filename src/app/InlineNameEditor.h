#pragma once

#include <QLineEdit>

namespace vellumark {

// The in-place field of a folder rename (and of a new folder): takes the
// keyboard focus 50 ms after it appears, Return commits its text, Escape
// cancels. It ends only through one of the two.
class InlineNameEditor : public QLineEdit
{
    Q_OBJECT

public:
    static constexpr int focusDelayMilliseconds = 50;

    explicit InlineNameEditor(const QString& text, QWidget* parent = nullptr);

Q_SIGNALS:
    void committed(const QString& text);
    void cancelled();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace vellumark
