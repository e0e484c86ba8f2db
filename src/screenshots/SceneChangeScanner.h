#pragma once

#include "screenshots/SceneSample.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace vellumark {

// The decisions of the scene-change scan: fed the samples of a video in
// order, it follows what the picture shows and picks the times at which a
// new screenshot is due (a text slide with new content or new text, a new
// stable scene, or the longest interval passed), leaving out anything that
// repeats an earlier pick.
class SceneChangeScanner
{
public:
    static constexpr double stableDifference = 0.02;
    static constexpr double textLateSeconds = 8.0;
    static constexpr double settleSeconds = 1.5;
    static constexpr double textVisualChange = 0.2;
    static constexpr double textMinimumChange = 0.08;
    static constexpr double newTextOverlap = 0.35;
    static constexpr double visualChange = 0.3;
    static constexpr double sameAsReference = 0.05;
    static constexpr double pickOffsetSeconds = 0.25;
    static constexpr double duplicateWordOverlap = 0.6;
    static constexpr int duplicateHashDistance = 17;
    static constexpr int fewWords = 3;

    SceneChangeScanner(double durationSeconds, uint8_t pixelThreshold, double maxIntervalSeconds, double sensitivity);

    void add(const SceneSample& sample);

    const QList<double>& pickedTimes() const { return m_pickedTimes; }
    int processedCount() const { return m_processedCount; }
    int undecodableCount() const { return m_undecodableCount; }
    int textSlideCount() const { return m_textSlideCount; }

    // The console lines that close a finished scan.
    QStringList closingLines() const;

private:
    void textSlideRoute(const SceneSample& sample, double previousDifference, double referenceDifference, double elapsed);
    void visualRoute(const SceneSample& sample, bool stable, double referenceDifference, double elapsed);
    bool isDuplicate(const QSet<QString>& words, uint64_t hash) const;
    void pick(double time, const QSet<QString>& words, uint64_t hash);

    double m_durationSeconds;
    uint8_t m_pixelThreshold;
    double m_maxIntervalSeconds;
    double m_sensitivity;

    std::optional<std::vector<uint8_t>> m_previousRendering;
    std::optional<std::vector<uint8_t>> m_referenceRendering;
    double m_referenceTime;
    QSet<QString> m_referenceWords;
    std::vector<uint64_t> m_pickHashes;
    std::vector<QSet<QString>> m_pickWordSets;
    QList<double> m_pickedTimes;
    int m_textSlideCount = 0;
    int m_processedCount = 0;
    int m_undecodableCount = 0;
};

} // namespace vellumark
