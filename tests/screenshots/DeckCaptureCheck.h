#pragma once

#include <QList>
#include <QString>

namespace vellumark {
class URLDownloadService;
}

namespace vellumark::test {

// Where one slide of a deck video shows. A slide that repeats an earlier
// one expects no screenshot of its own.
struct SlideSpan
{
    double startSeconds = 0;
    double endSeconds = 0;
    bool repeatsEarlier = false;
};

// Captures the video with the pipeline's settings twice, the second time
// with all processors but one held by other work (the decoder gets fewer
// threads, the timing of every thread changes), and expects one screenshot
// within each slide's span (the last span running to the end of the video)
// and no other, and the same screenshots from both runs.
void expectOneScreenshotPerSlide(const QString& video, const QList<SlideSpan>& spans, URLDownloadService& tools);

} // namespace vellumark::test
