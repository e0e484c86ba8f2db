#pragma once

namespace vellumark {

// State of the current or last web-video download.
enum class DownloadPhase {
    idle,        // nothing ran since launch, or the last run was cancelled
    downloading, // the downloader runs
    complete,    // the last run ended with a file
    failed,      // the last run ended without one
};

} // namespace vellumark
