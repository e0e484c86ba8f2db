#pragma once

#include <QImage>
#include <QUuid>

namespace vellumark {

// One captured frame of a lecture. Identified by id; it has no value
// equality, so assigning a list of them always counts as a change.
struct CapturedScreenshot
{
    QUuid id;
    QImage image;
    // The same frame prepared for display.
    QImage nsImage;
    double timestamp = 0; // seconds from the start of the media
};

} // namespace vellumark
