// tarvex under every address-space limit from the least under which the
// loader maps the program to the least under which the run succeeds: each
// run ends by an exit status of its own (the loader's 127, 1 with a message,
// or 0 with the whole result), never by a signal, also when memory runs out
// before main or before the run has set anything up. A good spectrum (text,
// FITS, gzip-compressed FITS, FITS on standard input) is never called
// unloadable for want of memory: CFITSIO's failed allocations end the run
// as out of memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/e2e_support.h"

namespace tarvex_test {
namespace {

constexpr std::uint64_t kKiB = 1024;
// The sweep's step.
constexpr std::uint64_t kStep = 8 * kKiB;
const char kEarlier[] = "earlier\n";

// What one run left behind.
struct Outcome {
  RunResult run;
  bool log_written = false;
  std::string log;  // tarvex_log.txt, when written
  std::string out;  // out.txt
};

// Runs `args` in `dir` under `limit` bytes of address space (0: none), from
// a fresh program log and the earlier colour file, with `stdin_text` on
// standard input through a pipe when it is not empty.
Outcome RunUnder(const CaseDir& dir, const std::vector<std::string>& args,
                 std::uint64_t limit, const std::string& stdin_text) {
  std::filesystem::remove(dir.Path("tarvex_log.txt"));
  dir.Write("out.txt", kEarlier);
  RunOptions options;
  options.feed_stdin = !stdin_text.empty();
  options.stdin_text = stdin_text;
  options.address_space_limit = limit;
  options.timeout_seconds = 20;
  Outcome outcome;
  outcome.run = dir.Run(args, options);
  outcome.log_written = std::filesystem::exists(dir.Path("tarvex_log.txt"));
  if (outcome.log_written) outcome.log = dir.Read("tarvex_log.txt");
  outcome.out = dir.Read("out.txt");
  return outcome;
}

// EndsWith and LastLine go unused in sanitizer builds, which skip the
// sweep.
[[maybe_unused]] bool EndsWith(const std::string& text,
                               const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The last line of `text` with its line end.
[[maybe_unused]] std::string LastLine(const std::string& text) {
  if (text.empty()) return "";
  const std::size_t end = text.rfind('\n', text.size() - 2);
  return end == std::string::npos ? text : text.substr(end + 1);
}

constexpr unsigned kWorkers = 4;

// Folders with the fixture, one for each of the workers that run tarvex
// side by side: the small comparison, and its zero spectrum also as a FITS
// image (input.fit) and as one compressed with gzip, reached without its
// suffix (packed.fit.gz).
class Runner {
 public:
  Runner() {
    const float zeros[Spectrum::kNumBins] = {};
    for (const CaseDir& dir : m_Dirs) {
      WriteSmallComparison(dir);
      WriteFitsSpectrum(dir.Path("input.fit"), zeros);
      WriteFitsSpectrum(dir.Path("packed.fit.gz"), zeros);
    }
  }

  // The FITS image's bytes.
  std::string FitsBytes() const { return m_Dirs[0].Read("input.fit"); }

  // The outcome of `args` under each of `limits`, in order.
  std::vector<Outcome> RunAll(const std::vector<std::string>& args,
                              const std::vector<std::uint64_t>& limits,
                              const std::string& stdin_text = "") {
    std::vector<Outcome> outcomes(limits.size());
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < kWorkers; ++w) {
      workers.emplace_back([&, w] {
        for (std::size_t i = w; i < limits.size(); i += kWorkers) {
          outcomes[i] = RunUnder(m_Dirs[w], args, limits[i], stdin_text);
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
    return outcomes;
  }

  // The least multiple of kStep in (low, high] under which the outcome of
  // `args` passes, searched with a limit for each worker in every round.
  // REQUIRES: low and high multiples of kStep; an outcome that passes under
  // one limit passes under every higher one; it passes under `high` and
  // not under `low`.
  template <typename Passes>
  std::uint64_t LeastPassing(const std::vector<std::string>& args,
                             std::uint64_t low, std::uint64_t high,
                             const Passes& passes,
                             const std::string& stdin_text = "") {
    while (high - low > kStep) {
      std::vector<std::uint64_t> limits;
      for (unsigned k = 1; k <= kWorkers; ++k) {
        const std::uint64_t limit =
            (low + (high - low) * k / (kWorkers + 1)) / kStep * kStep;
        if (limit > low && limit < high &&
            (limits.empty() || limit != limits.back())) {
          limits.push_back(limit);
        }
      }
      const std::vector<Outcome> outcomes = RunAll(args, limits, stdin_text);
      for (std::size_t i = 0; i < limits.size(); ++i) {
        if (passes(outcomes[i])) {
          high = limits[i];
          break;
        }
        low = limits[i];
      }
    }
    return high;
  }

 private:
  CaseDir m_Dirs[kWorkers];
};

struct Command {
  const char* name;
  std::vector<std::string> args;
  // The last console lines that a run ending with status 1 may have: out
  // of memory, or a store whose block could not be had; never that the
  // spectrum could not be loaded.
  std::vector<std::string> refusals;
  // Standard input, through a pipe, when not empty.
  std::string stdin_text;
};

TEST(StartLimitsE2E, NoAddressSpaceLimitEndsTheRunBySignal) {
#ifdef TARVEX_SANITIZED_BUILD
  GTEST_SKIP() << "the sanitizers reserve more address space than these "
                  "limits allow";
#else
  const std::string kOutOfMemory = "T> Error: Out of memory.\n";
  const std::vector<std::string> kComparisonRefusals = {
      kOutOfMemory, "T> Error: Could not load spectra from SOM dump file.\n",
      "T> Error: Could not load spectra from source dump file.\n"};
  const auto comparison = [](const char* spectrum) {
    return std::vector<std::string>{"-s", "src.bin", "-m", "map.bin",
                                    "-f", spectrum,  "-o", "out.txt"};
  };
  Runner runner;
  const Command kCommands[] = {
      {"version", {"--version"}, {kOutOfMemory}, ""},
      {"comparison", comparison("input.csv"), kComparisonRefusals, ""},
      {"comparison of a FITS spectrum", comparison("input.fit"),
       kComparisonRefusals, ""},
      {"comparison of a gzip-compressed FITS spectrum",
       comparison("packed.fit"), kComparisonRefusals, ""},
      {"comparison of a FITS spectrum on standard input", comparison("-"),
       kComparisonRefusals, runner.FitsBytes()},
  };

  // The least limit under which the loader maps the program and its
  // libraries, so that the program's own code runs.
  auto past_loader = [](const Outcome& o) {
    return o.run.exit_status >= 0 && o.run.exit_status != 127;
  };
  const std::uint64_t low = 1024 * kKiB;
  const std::uint64_t high = 64 * 1024 * kKiB;
  const std::vector<Outcome> bounds = runner.RunAll({"--version"}, {low, high});
  ASSERT_FALSE(past_loader(bounds[0]));
  ASSERT_TRUE(past_loader(bounds[1]));
  const std::uint64_t loader_floor =
      runner.LeastPassing({"--version"}, low, high, past_loader);

  for (const Command& command : kCommands) {
    SCOPED_TRACE(command.name);
    const std::string& in = command.stdin_text;
    const Outcome reference = runner.RunAll(command.args, {0}, in)[0];
    ASSERT_EQ(reference.run.exit_status, 0);
    auto succeeds = [](const Outcome& o) { return o.run.exit_status == 0; };
    const std::vector<Outcome> ends =
        runner.RunAll(command.args, {loader_floor - kStep, high}, in);
    ASSERT_FALSE(succeeds(ends[0]));
    ASSERT_TRUE(succeeds(ends[1]));
    const std::uint64_t success_floor = runner.LeastPassing(
        command.args, loader_floor - kStep, high, succeeds, in);

    // Every step of limit from a little below the loader's floor to a
    // little above the success floor.
    const std::uint64_t first = loader_floor - 4 * kStep;
    std::vector<std::uint64_t> limits;
    for (std::uint64_t limit = first; limit <= success_floor + 4 * kStep;
         limit += kStep) {
      limits.push_back(limit);
    }
    const std::vector<Outcome> outcomes =
        runner.RunAll(command.args, limits, in);
    for (std::size_t i = 0; i < limits.size(); ++i) {
      const Outcome& o = outcomes[i];
      const std::string console = NormalizeTimes(o.run.err);
      SCOPED_TRACE("limit " + std::to_string(limits[i] / kKiB) +
                   " KiB; standard error:\n" + o.run.err);
      ASSERT_FALSE(o.run.timed_out);
      ASSERT_GE(o.run.exit_status, 0)
          << "ended by signal " << -o.run.exit_status;
      switch (o.run.exit_status) {
        case 127:  // the loader's own failure: nothing of the program ran
          EXPECT_EQ(o.run.out, "");
          EXPECT_FALSE(o.log_written);
          EXPECT_EQ(o.out, kEarlier);
          break;
        case 1: {
          EXPECT_EQ(o.run.out, "");
          EXPECT_EQ(o.out, kEarlier);
          const std::string last = LastLine(console);
          bool known = false;
          for (const std::string& refusal : command.refusals) {
            known = known || last == refusal;
          }
          EXPECT_TRUE(known) << last;
          if (o.log_written) {
            EXPECT_EQ(LastLine(NormalizeTimes(o.log)), last);
          }
          break;
        }
        case 0:
          EXPECT_EQ(o.run.out, reference.run.out);
          EXPECT_EQ(o.out, reference.out);
          EXPECT_EQ(NormalizeTimes(o.log), NormalizeTimes(reference.log));
          EXPECT_TRUE(EndsWith(console, NormalizeTimes(reference.run.err)));
          break;
        default:
          ADD_FAILURE() << "exit status " << o.run.exit_status;
      }
    }
    RecordProperty(std::string(command.name) + "_limits_KiB",
                   std::to_string(loader_floor / kKiB) + ".." +
                       std::to_string(success_floor / kKiB));
  }
#endif
}

}  // namespace
}  // namespace tarvex_test
