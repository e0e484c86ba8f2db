/*
 * Builds ScreenshotCaptureError values through named factories. Each factory sets a kind, a
 * domain, a code, an untranslated description key and a detail. The key is translated only when
 * localizedDescription is called, while debugDescription prints the key as it stands. writeFailure
 * sorts a system error number into one of three write kinds, and isFallbackWriteError accepts
 * exactly those three, so a save can tell a failed file-system write apart from every other error.
 */
#include "ScreenshotCaptureError.h"

#include "library/LocalizationManager.h"

#include <cerrno>

namespace vellumark {

namespace {
// Each key serves two purposes: localized() looks it up in localizedDescription, and
// debugDescription shows it untranslated in the console line.
const char* const jpegKey = "Could not encode screenshot as JPEG.";
const char* const noPermissionKey = "The screenshots could not be saved because permission was denied.";
const char* const outOfSpaceKey = "The screenshots could not be saved because the disk is full.";
const char* const writeUnknownKey = "The screenshots could not be saved.";
const char* const readKey = "The screenshot folder could not be read.";
const char* const cancelledKey = "Screenshot capture was cancelled.";
const char* const unreadableKey = "A saved screenshot could not be read; remove it from the transcript to save the others.";
} // namespace

QString ScreenshotCaptureError::serviceDomain()
{
    return QStringLiteral("ScreenshotCaptureService");
}

ScreenshotCaptureError ScreenshotCaptureError::jpegEncodingFailed(const QString& detail)
{
    ScreenshotCaptureError error;
    error.m_kind = Kind::jpegEncodingFailed;
    error.m_domain = serviceDomain();
    error.m_code = 1;
    error.m_descriptionKey = QString::fromUtf8(jpegKey);
    error.m_detail = detail;
    return error;
}

// The system number is kept as the code under the ".File" domain, and only the kind and key depend
// on it. For example, EROFS gives fileWriteNoPermission, EDQUOT gives fileWriteOutOfSpace, and EIO
// falls to fileWriteUnknown.
ScreenshotCaptureError ScreenshotCaptureError::writeFailure(int errorNumber, const QString& detail)
{
    ScreenshotCaptureError error;
    error.m_domain = serviceDomain() + QStringLiteral(".File");
    error.m_code = errorNumber;
    error.m_detail = detail;
    switch (errorNumber) {
    case EACCES:
    case EPERM:
    case EROFS:
        error.m_kind = Kind::fileWriteNoPermission;
        error.m_descriptionKey = QString::fromUtf8(noPermissionKey);
        break;
    case ENOSPC:
    case EDQUOT:
        error.m_kind = Kind::fileWriteOutOfSpace;
        error.m_descriptionKey = QString::fromUtf8(outOfSpaceKey);
        break;
    default:
        error.m_kind = Kind::fileWriteUnknown;
        error.m_descriptionKey = QString::fromUtf8(writeUnknownKey);
        break;
    }
    return error;
}

// Read failures share the ".File" domain with write failures, so only the kind tells them apart.
// Their kind is never one of the three fallback kinds.
ScreenshotCaptureError ScreenshotCaptureError::readFailure(int errorNumber, const QString& detail)
{
    ScreenshotCaptureError error;
    error.m_kind = Kind::fileReadFailed;
    error.m_domain = serviceDomain() + QStringLiteral(".File");
    error.m_code = errorNumber;
    error.m_descriptionKey = QString::fromUtf8(readKey);
    error.m_detail = detail;
    return error;
}

// This has the same kind as readFailure, but the plain service domain and code 2 set it apart from
// a folder that could not be listed.
ScreenshotCaptureError ScreenshotCaptureError::unreadableScreenshot(const QString& detail)
{
    ScreenshotCaptureError error;
    error.m_kind = Kind::fileReadFailed;
    error.m_domain = serviceDomain();
    error.m_code = 2;
    error.m_descriptionKey = QString::fromUtf8(unreadableKey);
    error.m_detail = detail;
    return error;
}

ScreenshotCaptureError ScreenshotCaptureError::cancelled()
{
    ScreenshotCaptureError error;
    error.m_kind = Kind::cancelled;
    error.m_domain = serviceDomain() + QStringLiteral(".Cancelled");
    error.m_code = 0;
    error.m_descriptionKey = QString::fromUtf8(cancelledKey);
    return error;
}

// The media error's own domain, code and key are carried over unchanged, so localizedDescription
// translates the media layer's description.
ScreenshotCaptureError ScreenshotCaptureError::fromMedia(const MediaError& mediaError)
{
    ScreenshotCaptureError error;
    error.m_kind = Kind::media;
    error.m_domain = MediaError::domain();
    error.m_code = mediaError.code();
    error.m_descriptionKey = mediaError.descriptionKey();
    error.m_detail = mediaError.detail();
    return error;
}

QString ScreenshotCaptureError::localizedDescription() const
{
    return localized(m_descriptionKey);
}

QString ScreenshotCaptureError::debugDescription() const
{
    // The two-argument arg fills %3 and %4 in a single pass, so a %-sequence inside the key is not
    // then replaced by the detail.
    return QStringLiteral("Error Domain=%1 Code=%2 \"%3\" (%4)").arg(m_domain).arg(m_code).arg(m_descriptionKey, m_detail);
}

// Cancellation, media, JPEG and read errors all return false here, so a save rethrows them instead
// of retrying in the fallback folder.
bool ScreenshotCaptureError::isFallbackWriteError() const
{
    return m_kind == Kind::fileWriteNoPermission || m_kind == Kind::fileWriteOutOfSpace || m_kind == Kind::fileWriteUnknown;
}

} // namespace vellumark
