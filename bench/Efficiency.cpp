/*
 * Measures irdload-cli and the offscreen dialog in their own processes against the virtual IRD
 * paced at 115200, and turns the runs into rows. Line efficiency is the protocol limit over the
 * measured span from the first connect request to the last terminate answer; CPU share is the
 * child's CPU time over its wall time; memory is its sampled peak. RunRepeatedly gathers samples
 * per size, NearestMedian picks the run whose details are shown, and Failed writes the rows when a
 * run did not complete. MeasureCliEfficiency also returns our span per size.
 */
#include "bench/Efficiency.h"

#include <algorithm>

#include "bench/EngineRun.h"
#include "bench/ProgramRun.h"
#include "bench/Stats.h"
#include "engine/Image.h"
#include "engine/Link.h"

namespace irdload::bench {
namespace {

// Efficiency is limit over span, so 0.99 allows the span to be about 1% longer than the limit.
constexpr double kEfficiencyGoal = 0.99;
constexpr double kCpuShareGoal = 0.01;
// The memory goal is the payload plus this much; for 1 MiB that is 17 MiB.
constexpr double kMemoryHeadroomBytes = 16.0 * 1024 * 1024;

struct SizePlan {
  std::size_t bytes;
  int runs;
};

// Full: three sizes with five or three runs each; quick: 64 KiB three times; smoke: 8 KiB twice.
std::vector<SizePlan> Plan(const BenchContext& context) {
  return context.ByDepth<std::vector<SizePlan>>(
      {{64 * 1024, 5}, {1024 * 1024, 3}, {4 * 1024 * 1024, 3}}, {{64 * 1024, 3}}, {{8 * 1024, 2}});
}

// One run's results. `redone` is carried from the run and summed into the row's text.
struct Sample {
  int redone;
  double efficiency;
  std::chrono::nanoseconds span;
  double cpuShare;
  ChildExit exit;
};

// For example, 2 s and 500000 µs give 2.5 s.
double Seconds(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

// Runs a program `runs` times; the samples, or the first error.
std::vector<Sample> RunRepeatedly(BenchContext& context, const Program& program, std::size_t bytes,
                                  int runs, const std::string& figure, ProgramRun& failed,
                                  std::chrono::microseconds holdTick = {}) {
  std::vector<Sample> samples;
  const auto limit = ProtocolLimit(bytes, kLineBaud);
  // The first failing run ends the loop, so a caller knows of a failure by getting fewer samples
  // than it asked for.
  for (int run = 0; run < runs; ++run) {
    context.Progress(figure + ": run " + std::to_string(run + 1) + " of " + std::to_string(runs) +
                     " (" + Duration(limit) + " of line time)");
    ProgramRun result = RunProgram(context, program, bytes, holdTick);
    if (!result.ok) {
      failed = std::move(result);
      break;
    }
    const auto& timing = result.report.timing;
    const auto span = timing.lastTerminateAnswerAt - timing.firstConnectRequestAt;
    const double cpu = std::chrono::duration<double>(result.exit.CpuTime()).count();
    const double wall = std::chrono::duration<double>(result.exit.wall).count();
    // Efficiency is limit over span: a 10 s limit measured at 10.1 s gives about 0.990.
    samples.push_back({result.redone,
                       static_cast<double>(limit.count()) / static_cast<double>(span.count()), span,
                       cpu / wall, result.exit});
  }
  return samples;
}

// The sample whose value is nearest the median: its details stand for the run shown.
template <class Key>
const Sample& NearestMedian(const std::vector<Sample>& samples, Key key) {
  std::vector<double> values;
  for (const auto& s : samples) values.push_back(key(s));
  const double median = Median(values);
  // On ties, min_element keeps the earlier sample.
  return *std::min_element(samples.begin(), samples.end(), [&](const auto& a, const auto& b) {
    return std::abs(key(a) - median) < std::abs(key(b) - median);
  });
}

void Failed(BenchContext& context, const ProgramRun& run, std::vector<Row*> failedRows,
            std::vector<Row>& rows) {
  // A program that is not available leaves the benchmark's status alone; any other failure breaks
  // it.
  if (!run.unavailable) context.MarkBroken();
  for (Row* row : failedRows) {
    row->value = (run.unavailable ? "not available: " : "failed: ") + run.error;
    row->ratio = "—";
    // The row is copied into `rows`, so its final text must be set before this push.
    rows.push_back(*row);
  }
}

}  // namespace

std::vector<OurLineTime> MeasureCliEfficiency(BenchContext& context, std::vector<Row>& rows) {
  std::vector<OurLineTime> ours;
  // "send" is the argument the program is run with.
  const Program cli{"irdload-cli", CliPath(context), {}, {"send"}, false};
  for (const SizePlan& plan : Plan(context)) {
    const std::string size = SizeName(plan.bytes);
    Row efficiency{"Line efficiency, " + size + " (irdload-cli)", "", "",
                   "≥ 0.99 of the protocol limit", ""};
    Row cpu{"CPU, irdload-cli, " + size, "", "", "< 1% of one core during the paced transfer", ""};
    Row memory{"Peak resident memory, irdload-cli, " + size, "", "", "", ""};
    const double payload = static_cast<double>(plan.bytes);
    memory.goal = "< payload + 16 MiB = " + MiB(payload + kMemoryHeadroomBytes);
    // The load is read before and after the runs, so a busy machine shows beside the figure.
    const std::string loadBefore = LoadNow();
    ProgramRun failed;
    const auto samples =
        RunRepeatedly(context, cli, plan.bytes, plan.runs, efficiency.figure, failed);
    const std::string loads = loadBefore + " at the start, " + LoadNow() + " at the end";
    // Fewer samples than planned means a run failed; its rows are written as failed and no span is
    // returned for this size.
    if (samples.size() < static_cast<std::size_t>(plan.runs)) {
      efficiency.inputs = cpu.inputs = memory.inputs = size + ", " + loads;
      Failed(context, failed, {&efficiency, &cpu, &memory}, rows);
      continue;
    }
    std::vector<double> effs, shares;
    double peak = 0;
    int redone = 0;
    // Efficiencies and CPU shares are reported as medians; memory as the largest peak across runs.
    for (const auto& s : samples) {
      redone += s.redone;
      effs.push_back(s.efficiency);
      shares.push_back(s.cpuShare);
      peak = std::max(peak, static_cast<double>(s.exit.peakResidentBytes));
    }
    const auto limit = ProtocolLimit(plan.bytes, kLineBaud);
    // The span shown in the text is that of the run whose efficiency is nearest the median, and
    // the same span is returned for this size.
    const auto& shown = NearestMedian(samples, [](const auto& s) { return s.efficiency; });
    const std::uint64_t estimate =
        EstimateSeconds(static_cast<std::uint32_t>(plan.bytes),
                        LastPacketIndex(static_cast<std::uint32_t>(plan.bytes)));
    // The packet count is whole chunks plus one, so a payload that is an exact multiple of the
    // chunk size still counts one more.
    efficiency.inputs =
        "irdload-cli send in its own process, the virtual IRD paced at 115200 8N1 "
        "in the benchmark's; " +
        std::to_string(plan.bytes / kChunkSize + 1) + " packets; limit " + Duration(limit) +
        ", measured " + Duration(shown.span) + " (0xE1 to 0xED); " + Repeats(effs, 4) +
        "; tool's estimate " + std::to_string(estimate) + " s; " + loads +
        (redone > 0 ? "; " + std::to_string(redone) +
                          " runs done again: the program's exit purged its "
                          "last byte before the IRD read it (a pty only)"
                    : "");
    efficiency.value = Fixed(Median(effs), 4);
    efficiency.ratio = RatioToGoal(Median(effs), kEfficiencyGoal, GoalKind::AtLeast);
    // The CPU text shows the run nearest the median share, which may differ from the one shown for
    // efficiency.
    const auto& typical = NearestMedian(samples, [](const auto& s) { return s.cpuShare; });
    cpu.inputs = "the same runs; user " + Fixed(Seconds(typical.exit.usage.ru_utime), 2) +
                 " s + sys " + Fixed(Seconds(typical.exit.usage.ru_stime), 2) + " s over " +
                 Fixed(std::chrono::duration<double>(typical.exit.wall).count(), 1) +
                 " s wall; share " + Repeats(shares, 4) + "; " + loads;
    // The share is a fraction of one core: 0.004 is shown as 0.40%.
    cpu.value = Fixed(Median(shares) * 100.0, 2) + "% of one core";
    cpu.ratio = RatioToGoal(Median(shares), kCpuShareGoal, GoalKind::Under);
    memory.inputs = "the same runs; the child's VmHWM sampled every 50 ms, the largest of " +
                    std::to_string(samples.size());
    memory.value = MiB(peak);
    memory.ratio = RatioToGoal(peak, payload + kMemoryHeadroomBytes, GoalKind::Under);
    rows.push_back(efficiency);
    rows.push_back(cpu);
    rows.push_back(memory);
    ours.push_back({plan.bytes, shown.span});
  }
  return ours;
}

void MeasureDialogCost(BenchContext& context, std::vector<Row>& rows) {
  // 1 MiB in a full run, 64 KiB quick, 8 KiB smoke; one run whenever the depth is not full.
  const std::size_t bytes = context.ByDepth<std::size_t>(1024 * 1024, 64 * 1024, 8 * 1024);
  const int runs = context.quick() ? 1 : 3;
  const Program dialog{
      "irdload", DialogPath(context), {"QT_QPA_PLATFORM=offscreen"}, {"--headless-send"}, true,
      true};
  Row cpu{"CPU, irdload (dialog, offscreen), " + SizeName(bytes), "", "",
          "< 1% of one core during the paced transfer", ""};
  Row memory{"Peak resident memory, irdload (dialog, offscreen), " + SizeName(bytes), "", "",
             "none set (reported only)", "—"};
  const std::string loadBefore = LoadNow();
  ProgramRun failed;
  const auto samples = RunRepeatedly(context, dialog, bytes, runs, cpu.figure, failed);
  const std::string loads = loadBefore + " at the start, " + LoadNow() + " at the end";
  if (samples.size() < static_cast<std::size_t>(runs)) {
    cpu.inputs = memory.inputs = SizeName(bytes) + ", " + loads;
    Failed(context, failed, {&cpu, &memory}, rows);
    return;
  }
  // Efficiency is gathered only for the CPU row's text; no efficiency row is written for the
  // dialog.
  std::vector<double> shares, effs;
  double peak = 0;
  for (const auto& s : samples) {
    shares.push_back(s.cpuShare);
    effs.push_back(s.efficiency);
    peak = std::max(peak, static_cast<double>(s.exit.peakResidentBytes));
  }
  const auto& typical = NearestMedian(samples, [](const auto& s) { return s.cpuShare; });
  cpu.inputs =
      "irdload --headless-send in its own process (Qt offscreen, start-up included), the "
      "virtual IRD paced at 115200; user " +
      Fixed(Seconds(typical.exit.usage.ru_utime), 2) + " s + sys " +
      Fixed(Seconds(typical.exit.usage.ru_stime), 2) + " s over " +
      Fixed(std::chrono::duration<double>(typical.exit.wall).count(), 1) + " s wall; share " +
      Repeats(shares, 4) + "; line efficiency " + Repeats(effs, 4) + "; " + loads;
  cpu.value = Fixed(Median(shares) * 100.0, 2) + "% of one core";
  cpu.ratio = RatioToGoal(Median(shares), kCpuShareGoal, GoalKind::Under);
  memory.inputs = "the same runs, VmHWM sampled every 50 ms";
  memory.value = MiB(peak);
  rows.push_back(cpu);
  rows.push_back(memory);
}

void MeasureAdapterLatency(BenchContext& context, std::vector<Row>& rows) {
  using namespace std::chrono_literals;
  const std::size_t bytes = context.ByDepth<std::size_t>(1024 * 1024, 64 * 1024, 8 * 1024);
  const Program cli{"irdload-cli", CliPath(context), {}, {"send"}, false};
  const auto limit = ProtocolLimit(bytes, kLineBaud);
  const std::size_t packets = bytes / kChunkSize + 1;
  // Each hold is run once. A zero tick means replies are not held, which gives the baseline.
  for (const std::chrono::milliseconds tick : {0ms, 1ms, 16ms}) {
    Row row{"Line efficiency, " + SizeName(bytes) + ", replies held " +
                std::to_string(tick.count()) + " ms (a USB adapter's latency timer)",
            "", "", "reported beside the protocol limit (1.0)", "—"};
    const std::string loadBefore = LoadNow();
    ProgramRun failed;
    const auto samples = RunRepeatedly(context, cli, bytes, 1, row.figure, failed, tick);
    const std::string loads = loadBefore + " at the start, " + LoadNow() + " at the end";
    if (samples.empty()) {
      row.inputs = SizeName(bytes) + ", " + loads;
      Failed(context, failed, {&row}, rows);
      continue;
    }
    // A free-running timer holds each reply half a period on average; a packet waits for two
    // replies, so about one period a packet.
    const double expected =
        std::chrono::duration<double>(limit).count() /
        (std::chrono::duration<double>(limit).count() +
         static_cast<double>(packets) * std::chrono::duration<double>(tick).count());
    row.inputs =
        "irdload-cli send, the virtual IRD paced at 115200 with each reply held to the "
        "next tick of a free-running " +
        std::to_string(tick.count()) + " ms timer (0: not held); " + std::to_string(packets) +
        " packets; limit " + Duration(limit) + ", measured " + Duration(samples.front().span) +
        "; about one period a packet would give " + Fixed(expected, 4) + "; " + loads;
    // With a single run, the value is that run's efficiency, with no median.
    row.value = Fixed(samples.front().efficiency, 4);
    rows.push_back(row);
  }
}

}  // namespace irdload::bench
