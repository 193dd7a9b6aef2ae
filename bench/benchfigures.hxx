#pragma once
// The figures of a benchmark program's own runs, kept for the ratios it prints
// after the table. A benchmark's figure is the median of its repetitions when
// it was repeated (all that --benchmark_report_aggregates_only=true reports),
// else its one run's, so the ratios print in every reporting mode.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace VQ {
namespace bench {

class FiguresReporter : public benchmark::ConsoleReporter {
 public:
  struct Figures {
    double seconds = 0;                      // real time per iteration
    std::map<std::string, double> counters;  // as reported, rates included
  };

  explicit FiguresReporter(OutputOptions options = OO_Defaults) : ConsoleReporter(options) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) keep(run);
    ConsoleReporter::ReportRuns(runs);
  }

  // The figures of the benchmark of that full name ("BM_Name/arg/real_time"),
  // or null when it did not run or failed.
  const Figures* find(const std::string& name) const {
    const auto found = figures.find(name);
    return found == figures.end() ? nullptr : &found->second.figures;
  }

  // A counter of that benchmark, or 0 when there is none.
  double counter(const std::string& name, const std::string& counterName) const {
    const Figures* kept = find(name);
    if (!kept) return 0;
    const auto found = kept->counters.find(counterName);
    return found == kept->counters.end() ? 0 : found->second;
  }

 private:
  struct Kept {
    Figures figures;
    bool median = false;
  };

  void keep(const Run& run) {
    if (run.error_occurred || run.iterations == 0) return;
    const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    if (run.run_type == Run::RT_Aggregate && !median) return;
    Kept& kept = figures[run.run_name.str()];
    if (kept.median && !median) return;  // a later repetition never replaces the median
    kept.median = median;
    kept.figures.seconds =
        run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    kept.figures.counters.clear();
    for (const auto& entry : run.counters) kept.figures.counters[entry.first] = entry.second;
  }

  std::map<std::string, Kept> figures;
};

}  // namespace bench
}  // namespace VQ
