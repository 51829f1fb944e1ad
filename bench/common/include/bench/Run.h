// How the benchmark programs register and run their benchmarks: each timed in real time, its
// fastest repetition kept (FastestReporter), and the runs the command line selects.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "bench/FastestReporter.h"

namespace qmh::bench {

// A benchmark timed in real time, in milliseconds, with the fastest repetition's statistic.
template <class Function, class... Arguments>
benchmark::internal::Benchmark* registerFastest(const std::string& name, Function function,
                                                Arguments&&... arguments) {
    return benchmark::RegisterBenchmark(name.c_str(), function,
                                        std::forward<Arguments>(arguments)...)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("min", fastest);
}

// Runs the benchmarks the command line selects into `reporter`; false, after saying so,
// where the command line holds an argument that is no benchmark's.
inline bool runBenchmarks(int argc, char** argv, benchmark::BenchmarkReporter& reporter) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return false;
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return true;
}

// The same with each benchmark repeated five times, for at least `minSeconds` each, and only
// the aggregates shown; the command line may say otherwise.
inline bool runRepeated(int argc, char** argv, const char* minSeconds,
                        benchmark::BenchmarkReporter& reporter) {
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    std::string minTime = std::string("--benchmark_min_time=") + minSeconds;
    std::string aggregates = "--benchmark_display_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions.data(), minTime.data(), aggregates.data()});
    return runBenchmarks(int(args.size()), args.data(), reporter);
}

}  // namespace qmh::bench
