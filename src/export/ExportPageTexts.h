#pragma once

namespace vellumark::ExportPageTexts {

// The maker's web site, named in the page's first comment and in the
// Markdown file's processed line.
inline constexpr const char* makerSite = "https://vellumark.app";
// The web-font service; the page works without it.
inline constexpr const char* fontStylesheetHost = "https://fonts.googleapis.com";
inline constexpr const char* fontFileHost = "https://fonts.gstatic.com";
inline constexpr const char* fontStylesheetAddress =
    "https://fonts.googleapis.com/css2?family=Instrument+Sans:ital,wght@0,400;0,500;0,600;0,700;1,400"
    "&amp;family=Newsreader:ital,opsz,wght@0,6..72,300;0,6..72,400;0,6..72,500;1,6..72,300;1,6..72,400&amp;display=swap";

} // namespace vellumark::ExportPageTexts
