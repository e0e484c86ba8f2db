#pragma once

#include "platform/media/MediaError.h"

#include <QString>

namespace vellumark {

// An error value of the screenshot capture: its domain and code, the
// localisation key of its description and a technical detail for the console
// log (the path involved, the system's message).
//
// Domains: "ScreenshotCaptureService" (code 1: a screenshot could not be
// encoded as JPEG; code 2: a saved screenshot whose file could not be read
// cannot be written back), "ScreenshotCaptureService.File" (a file-system failure,
// code = the system's error number, sorted into the three write-error kinds
// that decide the fallback folder), "ScreenshotCaptureService.Cancelled"
// (the run was cancelled), and the media layer's domain for a video whose
// duration cannot be read.
class ScreenshotCaptureError
{
public:
    enum class Kind {
        jpegEncodingFailed,
        fileWriteNoPermission, // EACCES, EPERM, EROFS
        fileWriteOutOfSpace,   // ENOSPC, EDQUOT
        fileWriteUnknown,      // any other failure while writing
        fileReadFailed,        // a folder that cannot be listed
        cancelled,
        media,
    };

    ScreenshotCaptureError() = default;

    static ScreenshotCaptureError jpegEncodingFailed(const QString& detail);
    // A failure of a file-system call while writing, from its error number.
    static ScreenshotCaptureError writeFailure(int errorNumber, const QString& detail);
    static ScreenshotCaptureError readFailure(int errorNumber, const QString& detail);
    // A save would lose a saved screenshot whose file could not be read.
    static ScreenshotCaptureError unreadableScreenshot(const QString& detail);
    static ScreenshotCaptureError cancelled();
    static ScreenshotCaptureError fromMedia(const MediaError& error);

    static QString serviceDomain();

    Kind kind() const { return m_kind; }
    QString domain() const { return m_domain; }
    int code() const { return m_code; }
    QString descriptionKey() const { return m_descriptionKey; }
    QString detail() const { return m_detail; }
    // The description in the interface language.
    QString localizedDescription() const;
    // One line for the console: domain, code, description and detail.
    QString debugDescription() const;

    // The write errors after which a save goes to the local fallback folder.
    bool isFallbackWriteError() const;

private:
    Kind m_kind = Kind::fileWriteUnknown;
    QString m_domain;
    int m_code = 0;
    QString m_descriptionKey;
    QString m_detail;
};

} // namespace vellumark
