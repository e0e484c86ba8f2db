#include "TextRecognizer.h"

#include "platform/media/GreyImage.h"

#include <QByteArray>
#include <QDebug>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <omp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

namespace vellumark {

namespace {

// Tesseract's line confidence against the 0 to 1 scale of the text tests,
// whose thresholds are 0.2 (a text box worth counting when there are
// several), 0.5 (a text box on its own) and 0.6 (a line whose words are
// kept). Measured on 640 × 360 grey renderings of drawn pictures:
//   - clear slide text (titles and bullet lines, 24 to 36 pixels high):
//     96 to 97;
//   - small slide text (11 to 16 pixels high): 83 to 97;
//   - "lines" found in photographs, gradients, noise and test patterns:
//     0 to about 51, and lines in which nothing was read (see below).
// The mapping is piecewise linear between the points below: picture
// clutter stays under 0.2, a line needs about 70 to count on its own and 78
// for its words to be kept, so small real text passes with room to spare.
struct CalibrationPoint
{
    float engine;
    float calibrated;
};
constexpr std::array<CalibrationPoint, 5> calibration{{
    {0.0f, 0.0f},
    {60.0f, 0.2f},
    {70.0f, 0.5f},
    {78.0f, 0.6f},
    {100.0f, 1.0f},
}};

// One engine per thread, kept for the thread's life.
class Engine
{
public:
    Engine()
    {
        static std::once_flag environment;
        std::call_once(environment, [] {
            // Debian's Tesseract runs its recognition with several OpenMP
            // threads per engine, which is slower than one, and far slower
            // on a busy machine; the workers give the parallelism. The
            // runtime reads OMP_THREAD_LIMIT only when it starts, so the
            // variable is set for what runs later, and on every thread that
            // recognises, OpenMP regions are made inactive (one thread each).
            if (qEnvironmentVariableIsEmpty("OMP_THREAD_LIMIT"))
                qputenv("OMP_THREAD_LIMIT", "1");
        });
        omp_set_max_active_levels(0);
        omp_set_num_threads(1);
        m_ready = m_api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) == 0;
        if (!m_ready) {
            qWarning().noquote() << "[Vellumark] Tesseract could not load its English data";
            return;
        }
        m_api.SetPageSegMode(tesseract::PSM_AUTO);
        // No console chatter about guessed resolutions.
        m_api.SetVariable("debug_file", "/dev/null");
    }
    ~Engine() { m_api.End(); }

    bool isReady() const { return m_ready; }
    tesseract::TessBaseAPI& api() { return m_api; }

private:
    tesseract::TessBaseAPI m_api;
    bool m_ready = false;
};

Engine& threadEngine()
{
    thread_local Engine engine;
    return engine;
}

} // namespace

bool TextRecognizer::isAvailable()
{
    return threadEngine().isReady();
}

float TextRecognizer::calibratedConfidence(float engineConfidence)
{
    const float value = std::clamp(engineConfidence, 0.0f, 100.0f);
    for (size_t index = 1; index < calibration.size(); ++index) {
        const CalibrationPoint& low = calibration[index - 1];
        const CalibrationPoint& high = calibration[index];
        if (value <= high.engine)
            return low.calibrated + (value - low.engine) * (high.calibrated - low.calibrated) / (high.engine - low.engine);
    }
    return 1.0f;
}

QList<RecognizedTextLine> TextRecognizer::recognizeLines(const QImage& image)
{
    QList<RecognizedTextLine> lines;
    if (image.isNull() || image.width() < 3 || image.height() < 3)
        return lines;
    Engine& engine = threadEngine();
    if (!engine.isReady())
        return lines;
    const QImage grey = GreyImage::toGrey(image);
    tesseract::TessBaseAPI& api = engine.api();
    api.SetImage(grey.constBits(), grey.width(), grey.height(), 1, int(grey.bytesPerLine()));
    api.SetSourceResolution(96);

    // The layout analysis alone is cheap; most frames without text end here.
    {
        std::unique_ptr<tesseract::PageIterator> layout(api.AnalyseLayout());
        bool anyLine = false;
        if (layout) {
            do {
                int left = 0, top = 0, right = 0, bottom = 0;
                if (layout->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) {
                    anyLine = true;
                    break;
                }
            } while (layout->Next(tesseract::RIL_TEXTLINE));
        }
        if (!anyLine) {
            api.Clear();
            return lines;
        }
    }

    if (api.Recognize(nullptr) != 0) {
        api.Clear();
        return lines;
    }
    std::unique_ptr<tesseract::ResultIterator> result(api.GetIterator());
    const double width = grey.width();
    const double height = grey.height();
    if (result) {
        do {
            int left = 0, top = 0, right = 0, bottom = 0;
            if (!result->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom))
                continue;
            RecognizedTextLine line;
            line.boundingBox = QRectF(left / width, 1.0 - bottom / height, (right - left) / width, (bottom - top) / height);
            std::unique_ptr<char[]> text(result->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (text)
                line.text = QString::fromUtf8(text.get()).trimmed();
            // Tesseract gives lines in which it read nothing a high
            // confidence; without a letter or a digit a line is no text.
            const bool hasLetterOrDigit = std::any_of(line.text.cbegin(), line.text.cend(), [](QChar character) { return character.isLetterOrNumber(); });
            line.engineConfidence = hasLetterOrDigit ? result->Confidence(tesseract::RIL_TEXTLINE) : 0.0f;
            line.confidence = calibratedConfidence(line.engineConfidence);
            lines.append(line);
        } while (result->Next(tesseract::RIL_TEXTLINE));
    }
    api.Clear();
    return lines;
}

} // namespace vellumark
