// The media files of an export folder: one JPEG file per screenshot and the
// lecture's audio as M4A.

#include "export/ExportManager.h"

#include "export/ExportFolderRecord.h"
#include "library/AbandonedTemporaries.h"
#include "library/AtomicFileWriter.h"
#include "platform/errors/ServiceError.h"
#include "platform/media/AudioExporter.h"
#include "platform/threads/ComputeThreadBudget.h"
#include "platform/threads/BackgroundWorkPool.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPromise>
#include <QRegularExpression>
#include <QTimer>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <atomic>
#include <cmath>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// What a write cut short left under an image's name (a full disk, a kill):
// an empty file, or a JPEG without its end marker. Anything else found there
// (a finished image, a link, a file of the user's) is kept as it is.
bool isCutShortImage(const QString& path)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0)
        return false;
    bool cutShort = false;
    struct stat info {};
    if (::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode)) {
        unsigned char head[2] = {};
        unsigned char tail[2] = {};
        const bool jpeg = ::pread(descriptor, head, 2, 0) == 2 && head[0] == 0xFF && head[1] == 0xD8;
        const bool ended = info.st_size >= 4 && ::pread(descriptor, tail, 2, info.st_size - 2) == 2 && tail[0] == 0xFF && tail[1] == 0xD9;
        cutShort = info.st_size == 0 || (jpeg && !ended);
    }
    ::close(descriptor);
    return cutShort;
}

ImageOutcome writeImage(const CapturedScreenshot& screenshot, int position, const QString& imagesDirectory,
                        const ExportManager::JpegEncoder& encoder)
{
    ImageOutcome outcome;
    outcome.timestamp = screenshot.timestamp;
    outcome.fileName = ExportManager::imageFileName(position, screenshot.timestamp);
    const QString path = QDir(imagesDirectory).filePath(outcome.fileName);
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
        if (!isCutShortImage(path)) {
            outcome.present = true;
            return outcome;
        }
        qInfo("[ExportManager] %s was cut short by an earlier export; it is written again.", qPrintable(outcome.fileName));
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

// The outcomes of finished images, in the order they ended, for the loop
// that collects them. Used on that loop's thread only.
class FinishedImages
{
public:
    void add(const ImageOutcome& outcome)
    {
        m_outcomes.append(outcome);
        if (m_arrival) {
            m_arrival->finish();
            m_arrival.reset();
        }
    }

    bool hasOutcome() const { return !m_outcomes.isEmpty(); }
    ImageOutcome take() { return m_outcomes.takeFirst(); }

    // Ends when the next outcome arrives.
    QFuture<void> nextArrival()
    {
        m_arrival.emplace();
        m_arrival->start();
        return m_arrival->future();
    }

private:
    QList<ImageOutcome> m_outcomes;
    std::optional<QPromise<void>> m_arrival;
};

} // namespace

QString ExportManager::imageFileName(int position, double timestamp)
{
    return QString::asprintf("%04d_%06.2f.jpg", position, timestamp);
}

bool ExportManager::isImageFileName(const QByteArray& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{4,}_[0-9]{3,}\\.[0-9]{2}\\.jpg$"));
    return pattern.match(QString::fromLatin1(name)).hasMatch();
}

void ExportManager::removeAbandonedTemporaries(const QString& folder)
{
    AbandonedTemporaries::remove(folder, {QStringLiteral("index.html"), QStringLiteral("styles.css"), QStringLiteral("audio.m4a"),
                                          QString::fromLatin1(ExportFolderRecord::fileName)});
    AbandonedTemporaries::remove(QDir(folder).filePath(QStringLiteral("images")), {}, &ExportManager::isImageFileName);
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

QHash<QString, QSize> ExportManager::storedPictureSizes(const QString& imagesDirectory, const QStringList& fileNames)
{
    QHash<QString, QSize> sizes;
    const QDir directory(imagesDirectory);
    for (const QString& name : fileNames) {
        // The header alone: the picture itself is not decoded.
        QImageReader reader(directory.filePath(name));
        QSize size = reader.size();
        if (reader.transformation() & QImageIOHandler::TransformationRotate90)
            size.transpose();
        if (size.isValid() && !size.isEmpty())
            sizes.insert(name, size);
    }
    return sizes;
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

    // Each image's work gets one continuation, attached once when it starts,
    // that hands its outcome to this loop on this thread; the loop takes the
    // outcomes in the order the images end and awaits the next one only
    // while none is waiting. (Attaching new continuations to the running
    // futures on every round crashed when one ended meanwhile.)
    auto finished = std::make_shared<FinishedImages>();
    QObject receiver;
    int inFlight = 0;
    int next = 0;
    auto startNext = [&] {
        const CapturedScreenshot screenshot = screenshots.at(next);
        const int position = next + 1;
        QFuture<ImageOutcome> work = QtConcurrent::run(&BackgroundWorkPool::shared(), [screenshot, position, imagesDirectory, encoder] {
            return writeImage(screenshot, position, imagesDirectory, encoder);
        });
        work.then(&receiver, [finished](QFuture<ImageOutcome> ended) {
            try {
                finished->add(ended.result());
            } catch (const std::exception& error) {
                ImageOutcome outcome;
                outcome.failure = QString::fromLocal8Bit(error.what());
                finished->add(outcome);
            }
        });
        ++inFlight;
        ++next;
    };
    while (next < std::min(imagesInFlight, total))
        startNext();

    int done = 0;
    std::optional<QString> failure;
    while (inFlight > 0) {
        if (!finished->hasOutcome()) {
            // Named future: a temporary inside co_await is destroyed twice by g++ 12.
            QFuture<void> arrival = finished->nextArrival();
            co_await arrival;
            continue;
        }
        const ImageOutcome outcome = finished->take();
        --inFlight;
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
    // The audio's temporary has the writer's form, so that what a kill
    // leaves of it is known as the program's own.
    const QString temporaryTemplate =
        QFile::decodeName(AtomicFileWriter::temporaryNameStart(QFile::encodeName(QFileInfo(destination).fileName()))) + QStringLiteral("XXXXXX");
    QFuture<void> work = QtConcurrent::run(&BackgroundWorkPool::shared(), [source, destination, temporaryTemplate, stopToken, fraction, outcome] {
        const ComputeThreadBudget::Claim processor(1);
        *outcome = AudioExporter::exportM4A(source, destination, temporaryTemplate, stopToken,
                                            [fraction](double value) { fraction->store(float(value)); });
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
