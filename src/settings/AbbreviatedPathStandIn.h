#pragma once

#include <QString>

namespace vellumark {

// TO BE REPLACED by the export subsystem's abbreviatedPath() once it is on
// the main line; kept private to the settings panes until then.
// The path with the home folder written as "~": only the home folder itself
// or a path below it is abbreviated.
QString settingsAbbreviatedPath(const QString& path);

} // namespace vellumark
