#pragma once

#include <limits>

#include "ImportTestSupport.h"

#include "import/URLDownloadService.h"

#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vellumark::test {

// A test whose cases are deck videos: a sandbox to make them in, and the
// download service's tools with the system's ffmpeg.
template<typename Deck>
class DeckCaptureTest : public ::testing::TestWithParam<Deck>
{
protected:
    void SetUp() override
    {
        DownloadServiceConfiguration configuration = m_sandbox.configuration();
        configuration.systemSearchFolders = {QStringLiteral("/usr/bin")};
        m_tools = std::make_unique<URLDownloadService>(configuration);
    }

    ImportSandbox m_sandbox;
    std::unique_ptr<URLDownloadService> m_tools;
};

// A case's name made of the letters and digits of a deck's name.
std::string deckCaseName(const char* name);

// Where one slide of a deck video shows. A slide that repeats an earlier
// one expects no screenshot of its own.
struct SlideSpan
{
    double startSeconds = 0;
    double endSeconds = 0;
    bool repeatsEarlier = false;
    // The slide's screenshot is taken by then.
    double pickedBySeconds = std::numeric_limits<double>::infinity();
};

// Captures the video with the pipeline's settings twice, the second time
// beside two busy threads per processor, with all processors but one held
// by other work (the decoder gets fewer threads, the timing of every thread
// changes), and expects one screenshot
// within each slide's span (the last span running to the end of the video)
// and no other, and the same screenshots from both runs.
void expectOneScreenshotPerSlide(const QString& video, const QList<SlideSpan>& spans, URLDownloadService& tools);

} // namespace vellumark::test
