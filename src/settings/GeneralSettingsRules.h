#pragma once

#include "library/LocalizationManager.h"

#include <QString>
#include <QVariant>

namespace vellumark {

// What the General pane shows and stores, without widgets.
class GeneralSettingsRules
{
public:
    static constexpr double minimumIntervalSeconds = 15.0;
    static constexpr double maximumIntervalSeconds = 120.0;
    static constexpr double intervalStepSeconds = 5.0;
    static constexpr double fallbackIntervalSeconds = 30.0;

    static QString screenshotIntervalKey() { return QStringLiteral("screenshotMaxInterval"); }
    static QString preferLocalExportsKey() { return QStringLiteral("preferLocalExports"); }

    // The stored interval when it is a finite number above 0, else 30 s.
    static double startingInterval(const QVariant& stored);
    // "15 s", "59 s", "1 min", "1 min 5 s", "2 min"; whole seconds, the
    // fraction dropped. The units are the same in every language.
    static QString intervalLabel(double seconds);
    // The slider's position for an interval: the nearest tick, inside the range.
    static int sliderTick(double seconds);
    static double intervalAtTick(int tick);
    static int tickCount();

    // The application's version, "0.1" when it has none.
    static QString versionText();
    // The interface language closest to the system's, for the few texts that
    // follow the system rather than the language chosen in the application.
    static LocalizationManager::Language systemLanguage();
};

} // namespace vellumark
