// Tests of LogMessage and of the UTC time stamp.
#include "core/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "core/platform_console.h"
#include "core/platform_process.h"
#include "tests/core/test_support.h"

namespace {

using tarvex_test::ConsoleCapture;
using tarvex_test::IsStamp;
using tarvex_test::MaskStamps;
using tarvex_test::ReadFileBytes;
using tarvex_test::TempDir;
using tarvex_test::TriggerBuf;

// Every field is printed without zero fill as month/day/year hour:minute:second. A leap second of
// 60 and years of three or five digits pass through as they are; for example, {2011, 3, 7, 9, 5,
// 2} gives "3/7/2011 9:5:2".
TEST(FormatTimeStringTest, FieldsWithoutZeroFill) {
  struct Case {
    SystemTime time;
    const char* text;
  };
  const Case kCases[] = {
      {{2011, 1, 1, 0, 0, 0}, "1/1/2011 0:0:0"},
      {{2011, 12, 31, 23, 59, 59}, "12/31/2011 23:59:59"},
      {{2011, 3, 7, 9, 5, 2}, "3/7/2011 9:5:2"},
      {{1999, 10, 10, 10, 10, 10}, "10/10/1999 10:10:10"},
      {{2016, 12, 31, 23, 59, 60}, "12/31/2016 23:59:60"},
      {{987, 2, 28, 1, 2, 3}, "2/28/987 1:2:3"},
      {{65535, 9, 9, 9, 9, 9}, "9/9/65535 9:9:9"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FormatTimeString(c.time), c.text) << c.text;
  }
}

// The UTC time now as the C library computes it.
std::string GmtimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  SystemTime t{};
  // tm_year counts from 1900 and tm_mon counts from 0, so both are shifted to calendar values. For
  // example, tm_year 124 and tm_mon 0 become year 2024 and month 1.
  t.year = static_cast<std::uint16_t>(parts.tm_year + 1900);
  t.month = static_cast<std::uint16_t>(parts.tm_mon + 1);
  t.day = static_cast<std::uint16_t>(parts.tm_mday);
  t.hour = static_cast<std::uint16_t>(parts.tm_hour);
  t.minute = static_cast<std::uint16_t>(parts.tm_min);
  t.second = static_cast<std::uint16_t>(parts.tm_sec);
  return FormatTimeString(t);
}

TEST(GetTimeStringTest, IsTheUtcClockWhateverTheTimeZone) {
  // The value is copied out because a later setenv may overwrite the memory that getenv returned.
  // An empty optional records that TZ was unset, so it can be unset again afterwards.
  const char* old = std::getenv("TZ");
  const std::optional<std::string> saved =
      old ? std::optional<std::string>(old) : std::nullopt;
  // These zones lie east, west and at a half-hour offset from UTC. If GetTimeString used local
  // time, its stamp would differ from the gmtime reading under at least one of them.
  for (const char* zone : {"UTC0", "ABC-13", "XYZ+11", "QQQ+3:30"}) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    // The second may turn between the readings: retry a few times.
    bool matched = false;
    std::string stamp;
    for (int attempt = 0; attempt < 5 && !matched; ++attempt) {
      const std::string before = GmtimeNow();
      stamp = GetTimeString();
      const std::string after = GmtimeNow();
      // The stamp counts only if it lies between two gmtime readings that agree. A second ticking
      // over during one attempt then makes the test retry instead of failing falsely.
      matched = before == after && stamp == before;
    }
    EXPECT_TRUE(matched) << zone << ": " << stamp << " vs " << GmtimeNow();
    EXPECT_TRUE(IsStamp(stamp)) << stamp;
  }
  // TZ goes back to how it was and tzset runs again, so later tests see the original zone.
  if (saved) {
    ::setenv("TZ", saved->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(LogMessageTest, ConsoleAndLogCases) {
  struct Case {
    const char* name;
    std::string text;
    bool with_time;
    std::string expected;  // stamps masked as "@> "
  };
  // A stamp is written once, before the text, even when the text has several lines, and even an
  // empty stamped message gets one. Per-cent signs come out literally, so the text is never used
  // as a format string. An embedded NUL is kept.
  const Case kCases[] = {
      {"stamped line", "Success.\n", true, "@> Success.\n"},
      {"empty stamped", "", true, "@> "},
      {"empty plain", "", false, ""},
      {"plain", "abc\n", false, "abc\n"},
      {"no line end", "no end", true, "@> no end"},
      {"per-cent signs",
       "Error: Could not load spectra from dir/a%s%d%n%%.bin\n", true,
       "@> Error: Could not load spectra from dir/a%s%d%n%%.bin\n"},
      {"per-cent signs plain", "100% %x\n", false, "100% %x\n"},
      {"embedded NUL", std::string("a\0b\n", 4), true,
       std::string("@> a\0b\n", 7)},
      {"several lines", "one\ntwo\n\nthree\n", true, "@> one\ntwo\n\nthree\n"},
  };
  for (const Case& c : kCases) {
    ConsoleCapture console;
    std::ostringstream log;
    LogMessage(c.text, &log, c.with_time);
    EXPECT_EQ(MaskStamps(console.text()), c.expected) << c.name;
    EXPECT_EQ(MaskStamps(log.str()), c.expected) << c.name;
    // This compares the raw output, unmasked: console and log must carry the same stamp, so one
    // time is taken per call.
    EXPECT_EQ(console.text(), log.str()) << c.name << ": same stamp";

    ConsoleCapture console_only;
    // With a null log pointer, the message still reaches the console.
    LogMessage(c.text, nullptr, c.with_time);
    EXPECT_EQ(MaskStamps(console_only.text()), c.expected)
        << c.name << ", no log";
  }
}

TEST(LogMessageTest, MessageWithoutLineEndSharesTheLine) {
  ConsoleCapture console;
  std::ostringstream log;
  LogMessage("first part", &log, true);
  LogMessage("second\n", &log, true);
  LogMessage("plain", &log, false);
  LogMessage(" end\n", &log, false);
  // Each stamped call gets a stamp even when the previous message left its line open, as in "first
  // part@> second".
  const std::string expected = "@> first part@> second\nplain end\n";
  EXPECT_EQ(MaskStamps(console.text()), expected);
  EXPECT_EQ(MaskStamps(log.str()), expected);
}

TEST(LogMessageTest, LogFileHoldsTheMessageOnReturn) {
  TempDir dir;
  const std::string path = dir.File("program.log");
  ConsoleCapture console;
  std::ofstream log(path);
  LogMessage("one\n", &log, true);
  // The file holds the message as soon as LogMessage returns, while the ofstream is still open, so
  // each call must flush its log stream.
  EXPECT_EQ(MaskStamps(ReadFileBytes(path)), "@> one\n");
  LogMessage("two%s\n", &log, false);
  EXPECT_EQ(MaskStamps(ReadFileBytes(path)), "@> one\ntwo%s\n");
}

TEST(LogMessageTest, ConsoleComesBeforeTheLog) {
  std::ostringstream log;
  std::string log_seen = "unset";
  // The callback copies the log's contents during the console write. An empty copy, rather than
  // "unset", shows the console was written before anything reached the log.
  TriggerBuf buf("message\n", [&] { log_seen = log.str(); });
  std::ostream stream(&buf);
  ConsoleCapture capture(&stream);
  LogMessage("message\n", &log, true);
  EXPECT_EQ(log_seen, "");
  EXPECT_EQ(MaskStamps(log.str()), "@> message\n");
}

TEST(LogMessageTest, FailedLogStreamStillReachesTheConsole) {
  ConsoleCapture console;
  std::ofstream log;  // never opened: every insertion fails
  LogMessage("still shown\n", &log, true);
  EXPECT_EQ(MaskStamps(console.text()), "@> still shown\n");

  std::ostringstream bad;
  // With badbit set, the stream takes no output: the console still gets the message and the
  // stream's buffer stays empty.
  bad.setstate(std::ios::badbit);
  console.Clear();
  LogMessage("again\n", &bad, false);
  EXPECT_EQ(console.text(), "again\n");
  EXPECT_EQ(bad.str(), "");
}

TEST(ConsoleTest, SetConsoleStreamReturnsThePreviousStream) {
  std::ostringstream first;
  std::ostringstream second;
  // The previous stream comes back from each call. The original is saved here and put back at the
  // end, so later tests write to the real console.
  std::ostream* original = SetConsoleStream(&first);
  ConsoleWrite("to first");
  EXPECT_EQ(SetConsoleStream(&second), &first);
  // A length of 9 keeps the embedded NUL, which must reach the stream intact.
  ConsoleWrite(std::string_view("to\0second", 9));
  EXPECT_EQ(SetConsoleStream(original), &second);
  EXPECT_EQ(first.str(), "to first");
  EXPECT_EQ(second.str(), std::string("to\0second", 9));
}

}  // namespace
