#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

// Initialises Google Benchmark for five repetitions of at least 0.2 s each, reported
// as aggregates only, whose medians are what the programs here print and quote. Flags
// on the command line still come after, and so win. Main thread, before any run.
inline void initialiseForMedians (int argc, char** argv)
{
    static std::string repetitions = "--benchmark_repetitions=5", minTime = "--benchmark_min_time=0.2",
                       aggregates = "--benchmark_report_aggregates_only=true";
    std::vector<char*> args (argv, argv + argc);
    args.insert (args.begin() + 1, { repetitions.data(), minTime.data(), aggregates.data() });
    auto count = (int) args.size();
    benchmark::Initialize (&count, args.data());
}
