// Frames that a player delivers on a thread of its own while the window's
// thread is busy replace each other: one waits, the latest. A frame dropped
// while it waits (one of a position a seek left) is never handed over.

#include "detail/LatestVideoFrame.h"

#include "WaitUntil.h"

#include <QCoreApplication>
#include <QThread>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <gtest/gtest.h>

using namespace vellumark;
using namespace vellumark::test;

namespace {

// A sink as a player's, followed; the start times of the frames handed over.
class LatestVideoFrameTest : public testing::Test
{
protected:
    LatestVideoFrameTest()
    {
        latest.follow(&sink);
        QObject::connect(&latest, &LatestVideoFrame::frameChanged,
                         [this](const QVideoFrame& frame) { delivered.append(frame.startTime()); });
    }

    QVideoSink sink;
    LatestVideoFrame latest;
    QList<qint64> delivered;
};

} // namespace

TEST_F(LatestVideoFrameTest, FramesDeliveredWhileTheThreadIsBusyReplaceEachOther)
{
    const auto deliverFromAnotherThread = [&](qint64 first, int count) {
        QThread* backend = QThread::create([this, first, count] {
            for (int index = 0; index < count; ++index) {
                QVideoFrame frame(QVideoFrameFormat(QSize(64, 36), QVideoFrameFormat::Format_RGBA8888));
                frame.setStartTime(first + index);
                sink.setVideoFrame(frame);
            }
        });
        backend->start();
        // This thread is busy meanwhile: nothing of it runs until the backend is done.
        backend->wait();
        delete backend;
    };

    deliverFromAnotherThread(0, 200);
    ASSERT_TRUE(waitUntil([&] { return !delivered.isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, QList<qint64>{199}) << "one frame waited, the latest";

    deliverFromAnotherThread(1000, 3);
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == 2; }));
    EXPECT_EQ(delivered.last(), 1002) << "frames after a delivery come again";
}

TEST_F(LatestVideoFrameTest, AFrameDroppedWhileItWaitsIsNeverHandedOver)
{
    const auto handOver = [&](qint64 startTime) {
        QVideoFrame frame(QVideoFrameFormat(QSize(64, 36), QVideoFrameFormat::Format_RGBA8888));
        frame.setStartTime(startTime);
        sink.setVideoFrame(frame);
    };

    // Handed over on this thread, as GStreamer does: it waits for the event loop.
    handOver(40);
    latest.dropWaiting();
    QCoreApplication::processEvents();
    EXPECT_TRUE(delivered.isEmpty()) << "the frame dropped came after all";

    handOver(80);
    ASSERT_TRUE(waitUntil([&] { return !delivered.isEmpty(); }));
    EXPECT_EQ(delivered, QList<qint64>{80}) << "the frame after the drop comes, and only it";

    // With nothing waiting, a drop drops nothing to come.
    latest.dropWaiting();
    handOver(120);
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == 2; }));
    EXPECT_EQ(delivered.last(), 120);
}
