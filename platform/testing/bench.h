// Every benchmark program's report (bench_main.cpp): one line per benchmark
// with its figure, printed once (the median where a benchmark repeats, with
// the spread of its repetitions), and, where the benchmark names one, its
// reference beside it with the ratio of the two.
#pragma once

namespace usblab::bench {

// Reports the benchmark `name` against `reference` (names as the program
// lists them, with their arguments: "BM_Sweep/skip:1"): their CPU times per
// iteration or, with `counter`, that counter of each. For use at namespace
// scope: static const bool kRef = Against(...);
bool Against(const char* name, const char* reference, const char* counter = nullptr);

}  // namespace usblab::bench
