// Simulated instructions per second on a fixed loop of MOV, ADD, MOVX and
// DJNZ, in the core and in the reference simulator s51 on the same program;
// BM_Core reports its speed as a ratio to s51's. Both are measured in CPU
// time on the same CPU (s51's as that of a child process), which a busy
// machine disturbs less than wall time; BM_S51 also reports its wall-clock
// rate. The ratio is the median of three pairs, each s51's rate and then the
// core's over as much CPU time right after it: on a shared host the load
// changes from second to second, and rates taken far apart would measure it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sched.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "sim/mcs51/ihex.h"
#include "sim/mcs51/mcs51.h"

namespace fs = std::filesystem;
using namespace usblab::mcs51;

namespace {

// loop: MOV A,R2; ADD A,#3; MOV R2,A; MOVX @DPTR,A; MOVX A,@DPTR; MOV R3,A;
//       DJNZ R7,loop; SJMP loop       (DPTR = 0x1800, inside the RAM)
const std::vector<std::uint8_t> kProgram = {
    0x90, 0x18, 0x00,  // 0000 MOV DPTR,#0x1800
    0xEA,              // 0003 loop: MOV A,R2
    0x24, 0x03,        // 0004 ADD A,#3
    0xFA,              // 0006 MOV R2,A
    0xF0,              // 0007 MOVX @DPTR,A
    0xE0,              // 0008 MOVX A,@DPTR
    0xFB,              // 0009 MOV R3,A
    0xDF, 0xF7,        // 000A DJNZ R7,loop
    0x80, 0xF5,        // 000C SJMP loop
};

constexpr std::uint64_t kS51Steps = 3'000'000;

// Both halves of the ratio run on one CPU (s51 inherits the affinity): on a
// shared host the CPUs of one machine can differ in speed by half, and s51
// and the core timed on different ones would measure the host, not the core.
void StayOnThisCpu() {
  static const bool pinned = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(sched_getcpu(), &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
  }();
  (void)pinned;
}

double ChildrenCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct S51Time {
  double cpu = -1, wall = -1;
};

// The time s51 takes for kS51Steps instructions of the loop (cpu < 0: failed).
S51Time TimeS51() {
  fs::path dir = fs::temp_directory_path() / ("mcs51bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path hex = dir / "loop.ihx", cmd = dir / "loop.cmd";
  std::ofstream(hex) << FormatHex(kProgram);
  std::ofstream(cmd) << "file \"" << hex.string() << "\"\nstep " << kS51Steps << "\nquit\n";
  S51Time t;
  double cpu0 = ChildrenCpuSeconds();
  auto start = std::chrono::steady_clock::now();
  FILE* p = popen(("s51 -t 8052 -C '" + cmd.string() + "' < /dev/null 2>&1").c_str(), "r");
  if (!p) return t;
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double cpu = ChildrenCpuSeconds() - cpu0;
  fs::remove_all(dir);
  if (rc != 0 || out.find("Stop at") == std::string::npos) return t;
  t.cpu = cpu;
  t.wall = wall;
  return t;
}

void BM_S51(benchmark::State& state) {
  StayOnThisCpu();
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    S51Time t = TimeS51();
    if (t.cpu < 0) {
      state.SkipWithError("s51 did not run (package sdcc-ucsim)");
      return;
    }
    state.SetIterationTime(t.cpu);
    cpu += t.cpu;
    wall += t.wall;
  }
  double steps = static_cast<double>(kS51Steps) * static_cast<double>(state.iterations());
  state.counters["instr/s"] = steps / cpu;
  state.counters["wall_instr/s"] = steps / wall;
}
BENCHMARK(BM_S51)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// s51's rate on the loop, then the core's over the same CPU time; the core's
// over s51's (< 0: s51 did not run).
double PairedRatio(Core& core) {
  const S51Time t = TimeS51();
  if (t.cpu <= 0) return -1;
  const std::uint64_t before = core.instructions;
  const double start = ThreadCpuSeconds();
  double seconds = 0;
  do {
    Run(core, 1'000'000);
    seconds = ThreadCpuSeconds() - start;
  } while (seconds < t.cpu);
  const double rate = static_cast<double>(core.instructions - before) / seconds;
  return rate / (static_cast<double>(kS51Steps) / t.cpu);
}

void BM_Core(benchmark::State& state) {
  StayOnThisCpu();
  std::vector<std::uint8_t> ram(8192);
  std::copy(kProgram.begin(), kProgram.end(), ram.begin());
  Core core;
  core.bus.ram = ram.data();
  core.bus.ramSize = static_cast<std::uint32_t>(ram.size());
  PowerOn(core);
  for (auto _ : state) {
    Run(core, 1'000'000);
  }
  benchmark::DoNotOptimize(core.iram[3]);
  double instructions = static_cast<double>(core.instructions);
  state.counters["instr/s"] = benchmark::Counter(instructions, benchmark::Counter::kIsRate);
  state.counters["cycles/s"] = benchmark::Counter(static_cast<double>(core.cycles), benchmark::Counter::kIsRate);
  std::vector<double> ratios;
  for (int pair = 0; pair < 3; ++pair) {
    const double ratio = PairedRatio(core);
    if (ratio > 0) ratios.push_back(ratio);
  }
  if (ratios.size() == 3) {
    std::sort(ratios.begin(), ratios.end());
    state.counters["times_s51"] = ratios[1];
  }
}
BENCHMARK(BM_Core)->Unit(benchmark::kMillisecond);

// What watching for an address costs (mcs51run --until): the loop with the
// core stopping at an address it never reaches, against the same run with no
// address (--max); until_over_max is the time of the first over the second,
// in interleaved pairs on one CPU (the median of five).
void BM_UntilAgainstMax(benchmark::State& state) {
  StayOnThisCpu();
  std::vector<std::uint8_t> ram(8192);
  std::copy(kProgram.begin(), kProgram.end(), ram.begin());
  const auto timed = [&](std::uint32_t breakAt) {
    Core core;
    core.bus.ram = ram.data();
    core.bus.ramSize = static_cast<std::uint32_t>(ram.size());
    PowerOn(core);
    core.breakAt = breakAt;
    const double start = ThreadCpuSeconds();
    for (int i = 0; i < 20; ++i) Run(core, 1'000'000);
    benchmark::DoNotOptimize(core.iram[3]);
    return ThreadCpuSeconds() - start;
  };
  std::vector<double> ratios;
  for (auto _ : state) {
    const double max = timed(kNoBreak), until = timed(0x0100);
    ratios.push_back(until / max);
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["until_over_max"] = ratios[ratios.size() / 2];
}
BENCHMARK(BM_UntilAgainstMax)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
