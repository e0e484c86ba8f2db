#include "app/MainWindow.h"

namespace vellumark {

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Vellumark"));
    resize(1100, 720);
}

} // namespace vellumark
