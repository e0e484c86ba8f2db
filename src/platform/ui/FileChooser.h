#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QObject;
class QWidget;

namespace vellumark::ui {

// What the user is asked to choose.
struct FileChooserRequest
{
    enum class Kind { openFile, openFiles, folder, saveFile };

    Kind kind = Kind::openFile;
    QString title;
    QString directory;
    // Filters such as "Videos (*.mp4 *.mov)"; empty for any file.
    QStringList nameFilters;
    // The proposed file name of a saveFile request.
    QString suggestedName;
    // The label of the accept button, empty for the standard one.
    QString acceptLabel;
    // Set by requests whose texts follow the interface language while the
    // chooser is open: the chooser calls it once with the open chooser
    // (which lives as long as it is open) and a function that puts a new
    // title, name filters and accept label in place, to be called whenever
    // the texts change.
    std::function<void(QObject* shown, std::function<void(const FileChooserRequest& texts)> showTexts)> followTexts;
};

// Asks the user for files or a folder without blocking. Views ask through
// FileChooser::shared(); tests put a chooser of their own in its place.
class FileChooser
{
public:
    // The chosen absolute paths, empty when the user cancelled.
    using Completion = std::function<void(const QStringList& paths)>;

    virtual ~FileChooser();
    virtual void choose(QWidget* parent, const FileChooserRequest& request, Completion onChosen) = 0;

    // The dialog chooser unless replaced.
    static FileChooser& shared();
    // Replaces the shared chooser (not owned); nullptr restores the default.
    static void setShared(FileChooser* chooser);
};

} // namespace vellumark::ui
