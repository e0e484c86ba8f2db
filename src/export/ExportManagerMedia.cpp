// The media files of an export folder: one JPEG file per screenshot and the
// lecture's audio as M4A.

#include "export/ExportManager.h"

#include "platform/errors/ServiceError.h"
#include "platform/media/AudioExporter.h"
#include "platform/threads/ComputeThreadBudget.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QTimer>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <atomic>
#include <cmath>
#include <memory>

namespace vellumark {

namespace {

constexpr int imagesInFlight = 4;

struct ImageOutcome
{
    double timestamp = 0;
    QString fileName;
    // The file exists under fileName (written now or found there).
    bool present = false;
    // Writing failed: the whole export fails with this.
    std::optional<QString> failure;
};

ImageOutcome writeImage(const CapturedScreenshot& screenshot, int position, const QString& imagesDirectory,
                        const ExportManager::JpegEncoder& encoder)
{
    ImageOutcome outcome;
    outcome.timestamp = screenshot.timestamp;
    outcome.fileName = ExportManager::imageFileName(position, screenshot.timestamp);
    const QString path = QDir(imagesDirectory).filePath(outcome.fileName);
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
        outcome.present = true;
        return outcome;
    }
    const std::optional<QByteArray> data = encoder ? encoder(screenshot.image, 0.95) : ExportManager::jpegData(screenshot.image, 0.95);
    if (!data) {
        qWarning("[ExportManager] The screenshot at %.2f s could not be encoded as JPEG; it is left out of the page.", screenshot.timestamp);
        return outcome;
    }
    try {
        ExportManager::writeFileAtomically(path, *data);
        outcome.present = true;
    } catch (const ExportError& error) {
        outcome.failure = error.localizedDescription();
    }
    return outcome;
}

} // namespace

QString ExportManager::imageFileName(int position, double timestamp)
{
    return QString::asprintf("%04d_%06.2f.jpg", position, timestamp);
}

std::optional<QByteArray> ExportManager::jpegData(const QImage& image, double quality)
{
    if (image.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(int(std::lround(std::clamp(quality, 0.0, 1.0) * 100)));
    if (!writer.write(image))
        return std::nullopt;
    return bytes;
}

QCoro::Task<QHash<double, QString>> ExportManager::exportImages(QList<CapturedScreenshot> screenshots, QString imagesDirectory,
                                                                ProgressCallback progress, JpegEncoder encoder,
                                                                std::stop_token stopToken)
{
    if (stopToken.stop_requested())
        throw CancellationError();
    QHash<double, QString> map;
    const int total = int(screenshots.size());
    if (total == 0)
        co_return map;

    QList<QFuture<ImageOutcome>> inFlight;
    int next = 0;
    auto startNext = [&] {
        const CapturedScreenshot screenshot = screenshots.at(next);
        const int position = next + 1;
        inFlight.append(QtConcurrent::run([screenshot, position, imagesDirectory, encoder] {
            return writeImage(screenshot, position, imagesDirectory, encoder);
        }));
        ++next;
    };
    while (next < std::min(imagesInFlight, total))
        startNext();

    int done = 0;
    std::optional<QString> failure;
    while (!inFlight.isEmpty()) {
        // The oldest first, each image awaited once: waiting for whichever
        // ends first attached a new continuation to the same futures every
        // round, which crashed when a worker finished one meanwhile.
        // Named futures: a temporary inside co_await is destroyed twice by g++ 12.
        QFuture<ImageOutcome> oldest = inFlight.takeFirst();
        const ImageOutcome outcome = co_await oldest;
        if (failure || stopToken.stop_requested())
            continue; // only waiting for the others to end
        if (outcome.failure) {
            failure = outcome.failure;
            continue;
        }
        if (outcome.present)
            map.insert(outcome.timestamp, outcome.fileName);
        ++done;
        if (progress)
            progress(QStringLiteral("Exporting images… %1/%2").arg(done).arg(total), done * 0.45 / total);
        if (next < total)
            startNext();
    }
    if (stopToken.stop_requested())
        throw CancellationError();
    if (failure)
        throw ExportError::fileSystem(*failure);
    co_return map;
}

QCoro::Task<void> ExportManager::exportAudio(QString source, QString destination, AudioProgressCallback progress, std::stop_token stopToken)
{
    auto fraction = std::make_shared<std::atomic<float>>(0.0f);
    std::unique_ptr<QTimer> poller;
    if (progress) {
        poller = std::make_unique<QTimer>();
        poller->setInterval(250);
        QObject::connect(poller.get(), &QTimer::timeout, [fraction, progress] { progress(fraction->load()); });
        poller->start();
        progress(0.0f);
    }
    auto outcome = std::make_shared<std::optional<AudioExporter::Failure>>();
    QFuture<void> work = QtConcurrent::run([source, destination, stopToken, fraction, outcome] {
        const ComputeThreadBudget::Claim processor(1);
        *outcome = AudioExporter::exportM4A(source, destination, stopToken, [fraction](double value) { fraction->store(float(value)); });
    });
    co_await work;
    poller.reset();
    if (!*outcome)
        co_return;
    const AudioExporter::Failure failure = **outcome;
    qWarning("[ExportManager] Audio export of %s: %s", qPrintable(QFileInfo(source).fileName()), qPrintable(failure.detail));
    switch (failure.kind) {
    case AudioExporter::FailureKind::setup:
        throw ExportError::audioSession();
    case AudioExporter::FailureKind::writing:
        throw ExportError(QStringLiteral("ExportManager"), 11, QStringLiteral("The audio could not be exported."));
    case AudioExporter::FailureKind::stopped:
        throw ExportError(QStringLiteral("ExportManager"), 12, QStringLiteral("The audio export was cancelled."));
    }
}

} // namespace vellumark
