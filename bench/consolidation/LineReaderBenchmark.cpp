// The notes streams' line reader on a body that never sends a line feed,
// cut into 16 KiB pieces as the network hands it over, next to a baseline
// measured in the same run: gathering the same pieces into one buffer. With
// lines found in linear time the ratio stays the same from 1 MiB to 16 MiB;
// a reader that searches its whole buffer on every piece grows with the size.

#include "RecordingReporter.h"

#include "consolidation/StreamLineReader.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string named(const char* kind, int mebibytes)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s/%dMiB", kind, mebibytes);
    return name;
}

constexpr qsizetype pieceBytes = 16 * 1024;
const int sizesMiB[] = {1, 4, 16};

std::vector<QByteArray> pieces(int mebibytes)
{
    return std::vector<QByteArray>(size_t(qsizetype(mebibytes) * 1024 * 1024 / pieceBytes), QByteArray(pieceBytes, 'x'));
}

void gathering(benchmark::State& state, int mebibytes)
{
    const std::vector<QByteArray> body = pieces(mebibytes);
    for (auto _ : state) {
        QByteArray buffer;
        for (const QByteArray& piece : body)
            buffer.append(piece);
        benchmark::DoNotOptimize(buffer.size());
    }
}

void reading(benchmark::State& state, int mebibytes)
{
    const std::vector<QByteArray> body = pieces(mebibytes);
    for (auto _ : state) {
        vellumark::StreamLineReader reader;
        qsizetype lines = 0;
        for (const QByteArray& piece : body)
            lines += reader.append(piece).size();
        lines += reader.finish().size();
        benchmark::DoNotOptimize(lines);
    }
}

class Reporter : public vellumark::bench::RecordingReporter
{
public:
    void Finalize() override
    {
        RecordingReporter::Finalize();
        std::printf("\nline reader against gathering the same pieces (one line without a line feed, 16 KiB pieces):\n");
        for (const int size : sizesMiB) {
            const double baseline = seconds(named("gathering", size));
            const double reader = seconds(named("reading", size));
            if (baseline > 0 && reader > 0)
                std::printf("  %2d MiB: %.2f times the baseline\n", size, reader / baseline);
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    for (const int size : sizesMiB) {
        benchmark::RegisterBenchmark(named("gathering", size).c_str(), gathering, size)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(named("reading", size).c_str(), reading, size)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
