// The main of every benchmark program: runs the benchmarks and prints one
// line for each (see bench.h). --benchmark_format gives Google Benchmark's
// own report instead; --benchmark_out writes its file beside this one.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/bench.h"

namespace usblab::bench {
namespace {

struct Comparison {
  std::string reference, counter;
};

std::map<std::string, Comparison>& Comparisons() {
  static std::map<std::string, Comparison> comparisons;
  return comparisons;
}

struct Figure {
  std::string name;
  double time = 0;  // seconds per iteration
  double spread = -1;  // the repetitions' coefficient of variation (%), if repeated
  std::map<std::string, double> counters;
  std::string error;
};

// The name without what only the report's shape depends on.
std::string NameOf(const benchmark::BenchmarkReporter::Run& run) {
  std::string name = run.run_name.function_name;
  if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
  if (!run.run_name.iterations.empty()) name += "/" + run.run_name.iterations;
  return name;
}

// Four significant digits; whole numbers from 1000 up to 10^12 in full.
std::string Number(double value) {
  char text[32];
  const double magnitude = std::fabs(value);
  if (magnitude >= 1000 && magnitude < 1e12)
    std::snprintf(text, sizeof text, "%.0f", value);
  else
    std::snprintf(text, sizeof text, "%.4g", value);
  return text;
}

// A time in seconds in the unit that puts it between 1 and 1000.
std::string Duration(double seconds) {
  static const struct {
    double scale;
    const char* unit;
  } units[] = {{1e-9, "ns"}, {1e-6, "us"}, {1e-3, "ms"}, {1, "s"}};
  int i = 0;
  while (i < 3 && std::fabs(seconds) >= units[i].scale * 1000) ++i;
  return Number(seconds / units[i].scale) + " " + units[i].unit;
}

double Seconds(benchmark::TimeUnit unit) {
  switch (unit) {
    case benchmark::kNanosecond: return 1e-9;
    case benchmark::kMicrosecond: return 1e-6;
    case benchmark::kMillisecond: return 1e-3;
    default: return 1;
  }
}

class Table : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context& context) override {
    const auto& cpu = context.cpu_info;
    std::printf("(%d CPUs at %.0f MHz, load %s)\n", cpu.num_cpus, cpu.cycles_per_second / 1e6,
                cpu.load_avg.empty() ? "?" : Number(cpu.load_avg[0]).c_str());
    return true;
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string name = NameOf(run);
      const bool repeated = run.repetitions > 1;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "cv") {
        if (Figure* figure = Find(name)) figure->spread = run.cpu_accumulated_time * 100;  // a fraction
        continue;
      }
      if (repeated && !(run.run_type == Run::RT_Aggregate && run.aggregate_name == "median"))
        continue;  // one figure per benchmark: the median
      Figure figure;
      figure.name = name;
      if (run.error_occurred) figure.error = run.error_message;
      const bool real = run.run_name.time_type == "real_time" || run.run_name.time_type == "manual_time";
      figure.time = (real ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime()) * Seconds(run.time_unit);
      for (const auto& [key, counter] : run.counters) figure.counters[key] = counter.value;
      figures_.push_back(figure);
    }
  }

  void Finalize() override {
    std::size_t width = 10;
    for (const Figure& f : figures_) width = std::max(width, f.name.size());
    for (const Figure& f : figures_) {
      std::printf("%-*s ", static_cast<int>(width), f.name.c_str());
      if (!f.error.empty()) {
        std::printf("failed: %s\n", f.error.c_str());
        continue;
      }
      std::string line = Duration(f.time);
      if (f.spread >= 0) line += " (+-" + Number(f.spread) + " %)";
      for (const auto& [key, value] : f.counters) line += "  " + key + "=" + Number(value);
      const auto comparison = Comparisons().find(f.name);
      if (comparison != Comparisons().end()) {
        const Comparison& c = comparison->second;
        const Figure* reference = Find(c.reference);
        line += "  | against " + c.reference + ": ";
        const auto Value = [&](const Figure& of) -> std::optional<double> {
          if (c.counter.empty()) return of.time;
          const auto it = of.counters.find(c.counter);
          if (it == of.counters.end()) return std::nullopt;
          return it->second;
        };
        const auto mine = Value(f);
        const auto theirs = reference && reference->error.empty() ? Value(*reference) : std::nullopt;
        if (!mine || !theirs) {
          line += "not measured";
        } else {
          line += c.counter.empty() ? Duration(*theirs) : c.counter + "=" + Number(*theirs);
          line += ", ratio " + (*theirs != 0 ? Number(*mine / *theirs) : std::string("-"));
        }
      }
      std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
  }

 private:
  Figure* Find(const std::string& name) {
    for (Figure& f : figures_)
      if (f.name == name) return &f;
    return nullptr;
  }
  std::vector<Figure> figures_;
};

}  // namespace

bool Against(const char* name, const char* reference, const char* counter) {
  Comparisons()[name] = {reference, counter ? counter : ""};
  return true;
}

}  // namespace usblab::bench

int main(int argc, char** argv) {
  bool own = false;
  for (int i = 1; i < argc; ++i) own = own || !std::strncmp(argv[i], "--benchmark_format", 18);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (own) {
    benchmark::RunSpecifiedBenchmarks();
  } else {
    usblab::bench::Table table;
    benchmark::RunSpecifiedBenchmarks(&table);
  }
  benchmark::Shutdown();
  return 0;
}
