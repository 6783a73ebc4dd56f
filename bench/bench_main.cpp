// Time per run of each case through the library and through the baseline
// that makes the same driver calls directly against the no-op driver. After
// the usual report, a table gives the ratio library/baseline of each case.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>

#include <unistd.h>

#include "cases.h"

namespace {

void Run(benchmark::State &state, const bench::Case &c, bool library) {
  if (!bench::Prepare(c)) {
    state.SkipWithError("the board did not open");
    return;
  }
  void (*run)() = library ? c.library : c.baseline;
  for (auto _ : state) run();
  bench::Release();
}

double Fastest(const std::vector<double> &times) { return *std::min_element(times.begin(), times.end()); }

// The console report, then the fastest time of each pair side by side.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      const bool usable = run.run_type == Run::RT_Iteration || run.aggregate_name == "min";
      if (!usable || run.error_occurred || run.iterations == 0) continue;
      const std::string &name = run.run_name.function_name;
      const std::size_t slash = name.rfind('/');
      const double ns = run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
      double &best = pairs_[name.substr(0, slash)][name.substr(slash + 1) == "library" ? 0 : 1];
      best = best == 0 ? ns : std::min(best, ns);
    }
  }

  void Finalize() override {
    std::FILE *out = stdout;
    std::fflush(out);
    std::fprintf(out, "\n%-30s %7s %13s %13s %12s %8s\n", "case", "driver", "library ns", "baseline ns", "own ns",
                 "ratio");
    for (const bench::Case &c : bench::Cases()) {
      auto it = pairs_.find(c.name);
      if (it == pairs_.end() || it->second[0] == 0 || it->second[1] == 0) continue;
      const double library = it->second[0], baseline = it->second[1];
      const std::size_t calls = bench::DriverCalls(c);
      Print("%-30s %7zu %13.1f %13.1f %12.1f ", c.name, calls, library, baseline, library - baseline);
      if (calls == 0) {
        Print("%8s\n", "-");
      } else {
        Print("%8.2f\n", library / baseline);
      }
    }
    Print(
        "\ndriver: driver calls per run; own ns: library minus baseline; ratio: library/baseline "
        "(the fastest repetition of each).\n");
  }

 protected:
  // Of the aggregates only the fastest repetition is shown: it is the figure.
  void PrintRunData(const Run &run) override {
    if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "min") return;
    ConsoleReporter::PrintRunData(run);
  }

 private:
  // printf into the report's own stream, so that the table follows it.
  template <typename... Args>
  void Print(const char *format, Args... args) {
    char line[256];
    std::snprintf(line, sizeof line, format, args...);
    GetOutputStream() << line;
  }

  std::map<std::string, double[2]> pairs_;
};

}  // namespace

int main(int argc, char **argv) {
  for (const bench::Case &c : bench::Cases()) {
    const std::string difference = bench::CompareDriverCalls(c);
    if (!difference.empty()) {
      std::fprintf(stderr, "%s: the baseline does not match the library: %s\n", c.name, difference.c_str());
      return 1;
    }
    const std::string name = c.name;
    for (const bool library : {true, false}) {
      benchmark::RegisterBenchmark((name + (library ? "/library" : "/baseline")).c_str(), Run, c, library)
          ->ComputeStatistics("min", Fastest);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
