#include "TextRecognizer.h"

#include "platform/media/GreyImage.h"

#include <QByteArray>
#include <QDebug>
#include <QStringList>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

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
        // The fixed-pitch analysis of the layout serves the older engine's
        // character segmentation; the LSTM engine reads without it.
        m_api.SetVariable("textord_disable_pitch_test", "1");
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

// Tesseract gives lines in which it read nothing a high confidence; without
// a letter or a digit a line is no text.
float lineConfidence(const QString& text, float engineConfidence)
{
    const bool hasLetterOrDigit = std::any_of(text.cbegin(), text.cend(), [](QChar character) { return character.isLetterOrNumber(); });
    return hasLetterOrDigit ? engineConfidence : 0.0f;
}

// One line cut out of a grey picture as packed rows, dark text on a light
// ground, ready for the engine.
struct LineCrop
{
    std::vector<uint8_t> pixels;
    int width = 0;
    int height = 0;
};

// The grey level below which the given share of the pixels lies.
int percentile(const std::array<int, 256>& histogram, int count, double share)
{
    const int wanted = std::max(1, int(count * share));
    int seen = 0;
    for (int level = 0; level < 256; ++level) {
        seen += histogram[size_t(level)];
        if (seen >= wanted)
            return level;
    }
    return 255;
}

LineCrop cropLine(const QImage& grey, const QRect& area, int widthLimit)
{
    LineCrop crop;
    crop.width = area.width();
    crop.height = area.height();
    crop.pixels.resize(size_t(crop.width) * size_t(crop.height));
    std::array<int, 256> histogram{};
    for (int y = 0; y < crop.height; ++y) {
        const uchar* source = grey.constScanLine(area.top() + y) + area.left();
        uint8_t* row = crop.pixels.data() + size_t(y) * size_t(crop.width);
        for (int x = 0; x < crop.width; ++x) {
            row[x] = source[x];
            ++histogram[source[x]];
        }
    }
    // The ground covers most of a line's box: the median is the ground's
    // level, and the text lies at the far end of the darker or the lighter
    // pixels. Light text is inverted so that the engine reads it in one
    // pass rather than trying both ways.
    const int count = crop.width * crop.height;
    int dark = percentile(histogram, count, 0.05);
    int ground = percentile(histogram, count, 0.5);
    const int light = percentile(histogram, count, 0.95);
    if (light - ground > ground - dark) {
        for (uint8_t& pixel : crop.pixels)
            pixel = uint8_t(255 - pixel);
        dark = 255 - light;
        ground = 255 - ground;
    }

    // A long line is cut to its start, in the widest run of columns without
    // ink in the second half of the allowed width (a space between words, or
    // at least between letters); without one, at the limit.
    if (crop.width > widthLimit) {
        const int inkBelow = (dark + ground) / 2;
        int cut = widthLimit;
        int bestRun = 0;
        int run = 0;
        for (int x = widthLimit / 2; x < widthLimit; ++x) {
            bool ink = false;
            for (int y = 0; y < crop.height && !ink; ++y)
                ink = crop.pixels[size_t(y) * size_t(crop.width) + size_t(x)] < inkBelow;
            run = ink ? 0 : run + 1;
            if (run > 0 && run >= bestRun) {
                bestRun = run;
                // The middle of the run: some ground stays on the right.
                cut = x - run / 2 + 1;
            }
        }
        std::vector<uint8_t> narrowed(size_t(cut) * size_t(crop.height));
        for (int y = 0; y < crop.height; ++y)
            std::copy_n(crop.pixels.data() + size_t(y) * size_t(crop.width), cut, narrowed.data() + size_t(y) * size_t(cut));
        crop.pixels = std::move(narrowed);
        crop.width = cut;
    }
    return crop;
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
    api.SetPageSegMode(tesseract::PSM_AUTO);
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
            line.engineConfidence = lineConfidence(line.text, result->Confidence(tesseract::RIL_TEXTLINE));
            line.confidence = calibratedConfidence(line.engineConfidence);
            lines.append(line);
        } while (result->Next(tesseract::RIL_TEXTLINE));
    }
    api.Clear();
    return lines;
}

DetectedTextLines TextRecognizer::detectLines(const QImage& image, double layoutScale)
{
    if (image.isNull() || image.width() < 3 || image.height() < 3)
        return {};
    Engine& engine = threadEngine();
    if (!engine.isReady())
        return {};
    QImage grey = GreyImage::toGrey(image);
    const QSize layoutSize = layoutScale < 1.0 ? (QSizeF(grey.size()) * layoutScale).toSize() : grey.size();
    if (layoutSize.width() < 3 || layoutSize.height() < 3)
        return {};
    const QImage layoutImage =
        layoutSize == grey.size() ? grey : grey.scaled(layoutSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const double toWidth = double(grey.width()) / layoutImage.width();
    const double toHeight = double(grey.height()) / layoutImage.height();
    tesseract::TessBaseAPI& api = engine.api();
    api.SetPageSegMode(tesseract::PSM_AUTO);
    api.SetImage(layoutImage.constBits(), layoutImage.width(), layoutImage.height(), 1, int(layoutImage.bytesPerLine()));
    api.SetSourceResolution(96);
    QList<QRect> boxes;
    {
        std::unique_ptr<tesseract::PageIterator> layout(api.AnalyseLayout());
        if (layout) {
            do {
                int left = 0, top = 0, right = 0, bottom = 0;
                // Lines of picture and rule regions are never read by the
                // recognition either.
                if (!tesseract::PTIsTextType(layout->BlockType()))
                    continue;
                if (!layout->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom) || right <= left || bottom <= top)
                    continue;
                // Back to the picture's own pixels, rounded outwards.
                const QPoint topLeft(int(std::floor(left * toWidth)), int(std::floor(top * toHeight)));
                const QPoint end(int(std::ceil(right * toWidth)), int(std::ceil(bottom * toHeight)));
                boxes.append(QRect(topLeft, QSize(end.x() - topLeft.x(), end.y() - topLeft.y())).intersected(grey.rect()));
            } while (layout->Next(tesseract::RIL_TEXTLINE));
        }
    }
    api.Clear();
    return DetectedTextLines(std::move(grey), std::move(boxes));
}

RecognizedTextLine TextRecognizer::readLine(const QImage& grey, const QRect& pixelBox)
{
    RecognizedTextLine line;
    if (grey.format() != QImage::Format_Grayscale8 || pixelBox.isEmpty())
        return line;
    // Some ground around the letters, as the engine was trained on.
    const int margin = std::max(2, pixelBox.height() / 8);
    const QRect area = pixelBox.adjusted(-margin, -margin, margin, margin).intersected(grey.rect());
    if (area.width() < 3 || area.height() < 3)
        return line;
    Engine& engine = threadEngine();
    if (!engine.isReady())
        return line;
    const LineCrop crop = cropLine(grey, area, readWidthPerHeight * pixelBox.height() + 2 * margin);

    tesseract::TessBaseAPI& api = engine.api();
    api.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
    api.SetImage(crop.pixels.data(), crop.width, crop.height, 1, crop.width);
    api.SetSourceResolution(96);
    if (api.Recognize(nullptr) == 0) {
        std::unique_ptr<tesseract::ResultIterator> result(api.GetIterator());
        QStringList texts;
        float confidenceSum = 0;
        if (result) {
            do {
                std::unique_ptr<char[]> text(result->GetUTF8Text(tesseract::RIL_TEXTLINE));
                texts.append(text ? QString::fromUtf8(text.get()).trimmed() : QString());
                confidenceSum += result->Confidence(tesseract::RIL_TEXTLINE);
            } while (result->Next(tesseract::RIL_TEXTLINE));
        }
        line.text = texts.join(QLatin1Char(' '));
        if (!texts.isEmpty())
            line.engineConfidence = lineConfidence(line.text, confidenceSum / float(texts.size()));
    }
    api.Clear();
    api.SetPageSegMode(tesseract::PSM_AUTO);
    line.confidence = calibratedConfidence(line.engineConfidence);
    return line;
}

} // namespace vellumark
