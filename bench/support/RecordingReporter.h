#pragma once

// Prints the usual table and keeps what each benchmark measured, so that a
// benchmark program can print its figures against a baseline of the same run
// when the run ends (override Finalize, calling the base's Finalize first).

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace vellumark::bench {

class RecordingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration)
                continue;
            const std::string& name = run.run_name.function_name;
            m_seconds[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            for (const auto& [counterName, counter] : run.counters)
                m_counters[name][counterName] = counter.value;
        }
    }

protected:
    // The real time of one iteration of the named benchmark, in seconds; 0 when it did not run.
    double seconds(const std::string& benchmarkName) const
    {
        const auto found = m_seconds.find(benchmarkName);
        return found == m_seconds.end() ? 0.0 : found->second;
    }

    // A counter of the named benchmark; 0 when it did not run or has no such counter.
    double counter(const std::string& benchmarkName, const std::string& counterName) const
    {
        const auto found = m_counters.find(benchmarkName);
        if (found == m_counters.end())
            return 0.0;
        const auto value = found->second.find(counterName);
        return value == found->second.end() ? 0.0 : value->second;
    }

private:
    std::map<std::string, double> m_seconds;
    std::map<std::string, std::map<std::string, double>> m_counters;
};

} // namespace vellumark::bench
