#pragma once

#include "app/LectureRowPresentation.h"

#include <QImage>
#include <QPalette>
#include <QRect>
#include <QString>

#include <optional>

class QPainter;

namespace vellumark {

// Draws the library's lecture and folder rows for the sidebar's delegate and
// the gallery: what they show comes in ready-made, looked up and decided by
// the core.
class LibraryRowPainter
{
public:
    struct LectureRow
    {
        QString title;
        LectureRowPresentation::Status status;
        // The status key looked up in the interface language.
        QString statusText;
        // The title image or grabbed frame; null for the placeholder symbol.
        QImage picture;
        std::optional<QString> badgeSymbol;
        // 26 under an expanded folder.
        int indent = 0;
    };
    struct FolderRow
    {
        QString name;
        bool expanded = false;
        int lectureCount = 0;
        bool dropTarget = false;
    };

    static constexpr int lectureIndentInFolder = 26;

    static int lectureRowHeight();
    static int folderRowHeight();
    static void paintLectureRow(QPainter& painter, const QRect& rect, const LectureRow& row, const QPalette& palette);
    static void paintFolderRow(QPainter& painter, const QRect& rect, const FolderRow& row, const QPalette& palette);
    // Where the folder name (or its rename field) goes within the row.
    static QRect folderNameRect(const QRect& rect);
};

} // namespace vellumark
