/*
 * Checks that the wave writer turns float samples into 16-bit PCM with a correct header, and that
 * a writer whose file cannot be created fails at every step. Samples are written in two calls, so
 * the header sizes must add up across writes.
 */
#include "MediaFixtures.h"
#include "TestPrinters.h"

#include "platform/media/WaveFileWriter.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vellumark;
using vellumark::test::MediaFixtures;

namespace {

// Loud mixes are limited, never wrapped around into the opposite sign, and
// the header tells the true length.
TEST(WaveFileWriterTest, LimitsSamplesToSixteenBitsAndCompletesTheHeader)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("out.wav"));
    // Each input lines up with the expected value at the same index: 0.5 becomes 0.5 × 32768 =
    // 16384, 1.7 and -3.0 are clamped to the ends of the range, and NaN becomes 0.
    const float input[] = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 1.7f, -3.0f, std::numeric_limits<float>::quiet_NaN()};
    const int expected[] = {0, 16384, -16384, 32767, -32768, 32767, -32768, 0};

    WaveFileWriter writer(path, 16000, 1);
    ASSERT_TRUE(writer.open());
    ASSERT_TRUE(writer.write(input, 5));
    ASSERT_TRUE(writer.write(input + 5, 3));
    ASSERT_TRUE(writer.finish()) << writer.errorString().toStdString();

    const auto wave = MediaFixtures::readWave(path);
    ASSERT_TRUE(wave.valid) << wave.failure.toStdString();
    EXPECT_EQ(wave.formatTag, 1);
    EXPECT_EQ(wave.channelCount, 1);
    EXPECT_EQ(wave.sampleRateHertz, 16000);
    EXPECT_EQ(wave.bitsPerSample, 16);
    // Eight mono 16-bit samples take 8 × 2 = 16 bytes.
    EXPECT_EQ(wave.dataByteCount, 16u);
    // The RIFF size leaves out the 8 bytes of the chunk id and the size field itself.
    EXPECT_EQ(wave.riffSize, uint32_t(wave.fileSize - 8));
    ASSERT_EQ(wave.samples.size(), 8u);
    for (size_t index = 0; index < 8; ++index)
        EXPECT_EQ(std::lround(wave.samples[index] * 32768.0f), expected[index]) << "sample " << index;
}

TEST(WaveFileWriterTest, ReportsAFolderThatCannotBeWritten)
{
    WaveFileWriter writer(QStringLiteral("/nonexistent-folder/out.wav"), 16000, 1);
    EXPECT_FALSE(writer.open());
    EXPECT_FALSE(writer.errorString().isEmpty());
    const float sample = 0;
    // Once open has failed, later writes and finish keep failing rather than appearing to succeed.
    EXPECT_FALSE(writer.write(&sample, 1));
    EXPECT_FALSE(writer.finish());
}

} // namespace
