/*
 * Tests the fallback log writer: a writer thread fed through a bounded channel turns each record
 * into one JSON line (fixed keys first, allowed caller fields after), appends it under the live
 * file's lock, rotates the file by size, and answers the record through a reply slot. An emit
 * waits up to two seconds for that answer and reports a failure code (queue full, write failed,
 * worker stopped), merged so the first failure wins. Helpers gate the thread's start through
 * runtime hooks, run the writer body on the calling thread to see its failure text, and blank out
 * timestamps. The concurrency tests fork processes and race sessions to show that rotation happens
 * once and lines are never torn.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "radiz/detail/runtime_hooks.hpp"
#include "eventually.hpp"
#include "platform/file_lock.hpp"
#include "file_tools.hpp"
#include "radiz_runtime_doubles.hpp"
#include "session/fallback_log.hpp"
#include "temp_folder.hpp"

namespace qel::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qel::testing::read_file;
using qel::testing::read_lines;
using qel::testing::TempFolder;

// Thirteen digits, like a current millisecond time, so lines built with it have the same length as
// lines the writer stamps now.
constexpr std::int64_t kFixedMillis = 1765000000123;

// Holds the fallback writer's thread back until open(): until then the
// writer is as good as stuck.
class GatedWriterThread {
 public:
  // The hook blocks only the thread named as the fallback writer, on the shared future; every
  // other thread starts untouched. The lambdas copy the shared_future, so each waits on the one
  // shared state.
  GatedWriterThread() {
    hooks_.change([gate = gate_](radiz::detail::RuntimeHooks& hooks) {
      hooks.thread_started = [gate](std::string_view name) {
        if (name == kFallbackWriterThreadName) gate.wait();
      };
    });
  }
  void open() { opener_.set_value(); }

 private:
  // opener_ is declared before gate_, which is built from it. If open() is never called,
  // destroying the promise makes the shared state ready with broken_promise, so a blocked
  // gate.wait() returns.
  std::promise<void> opener_;
  std::shared_future<void> gate_ = opener_.get_future().share();
  // Declared last, so destroyed first: the hook is gone before the promise and future are.
  testing::RuntimeHooksScope hooks_{false};  // removed first
};

// The ts value of a line ("" when there is none).
std::string ts_of(const std::string& line) {
  // For a line with "ts":"123" this gives "123"; with no closing quote find gives npos and substr
  // takes the rest of the line.
  const std::string key = "\"ts\":\"";
  const auto at = line.find(key);
  if (at == std::string::npos) return {};
  const auto start = at + key.size();
  return line.substr(start, line.find('"', start) - start);
}

// The line with its ts value replaced by "T".
std::string without_ts(const std::string& line) {
  const std::string ts = ts_of(line);
  if (ts.empty()) return line;
  std::string out = line;
  // Six is the length of the "ts":" key, so the replacement starts at the first character of the
  // value.
  out.replace(out.find("\"ts\":\"") + 6, ts.size(), "T");
  return out;
}

bool is_millis_now(const std::string& ts) {
  // Thirteen digits with no leading zero: kFixedMillis passes, the "0" written for times before
  // the epoch does not.
  return ts.size() == 13 && ts[0] != '0' && ts.find_first_not_of("0123456789") == std::string::npos;
}

// Runs the writer's body on this thread over the given records (each one's
// fields, its code first): the outcome of each write.
std::vector<FallbackWriteOutcome> write_on_this_thread(const fs::path& path,
                                                       const std::vector<std::vector<FallbackField>>& records) {
  // All records are queued first; the writer body then runs here until the channel ends.
  auto [sender, receiver] = detail::make_fallback_channel();
  std::vector<FallbackReply> replies;
  for (const auto& fields : records) {
    auto [record, reply] = new_fallback_record(fields);
    replies.push_back(std::move(reply));
    EXPECT_EQ(sender.try_send(std::move(record)), FallbackLogWriter::SendStatus::Queued);
  }
  { const auto drop = std::move(sender); }
  run_fallback_log_writer(path, std::move(receiver));
  std::vector<FallbackWriteOutcome> outcomes;
  // Every reply has its answer once the body returns, so a zero wait suffices; value() expects
  // each to be there.
  for (auto& reply : replies) outcomes.push_back(reply.wait_for(0s).value());
  return outcomes;
}

// Threads of the process whose name is the fallback writer's (as the system
// keeps it, cut to 15 bytes).
std::size_t fallback_writer_threads() {
  // The kernel keeps thread names to 15 bytes, and each task's comm file ends in a line feed.
  const std::string name = std::string(kFallbackWriterThreadName.substr(0, 15)) + "\n";
  std::size_t count = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    if (read_file(task.path() / "comm") == name) ++count;
  }
  return count;
}

using testing::eventually;

struct LineCase {
  const char* name;
  std::vector<FallbackField> fields;
  const char* line;
};

// Cases show origin, ts, level and the emit's code come first; caller fields named code, ts, level
// or origin are dropped, as are keys not exactly on the allow list ("Action", "comp"); the kept
// fields stay in their given order.
TEST(FallbackLogLine, FixedKeysFirstThenAllowedCallerFieldsInOrder) {
  const std::vector<LineCase> cases = {
      {"code and two fields",
       {{"action", "refresh"}, {"attempt", "1"}},
       R"({"origin":"radiz","ts":"T","level":"warn","code":"QEL_RADIZ_RECOVERY_ATTEMPT","action":"refresh","attempt":"1"})"},
      {"reserved and unknown keys dropped",
       {{"code", "X"}, {"ts", "1"}, {"level", "error"}, {"origin", "py"}, {"Action", "a"}, {"comp", "b"},
        {"component", "transport"}},
       R"({"origin":"radiz","ts":"T","level":"warn","code":"QEL_RADIZ_RECOVERY_ATTEMPT","component":"transport"})"},
      {"no caller fields", {}, R"({"origin":"radiz","ts":"T","level":"warn","code":"QEL_RADIZ_RECOVERY_ATTEMPT"})"},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    // The "logs" folder does not exist yet, so the writer has to create it.
    const fs::path path = dir.path() / "logs" / "qel-radiz-fallback.jsonl";
    {
      // The writer is scoped to the block and dropped before the file is read.
      const auto writer = spawn_fallback_log_writer(path);
      EXPECT_EQ(emit_daemon_unavailable_record(writer, "QEL_RADIZ_RECOVERY_ATTEMPT", c.fields), RadizObservability{})
          << c.name;
    }
    const auto lines = read_lines(path);
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(without_ts(lines[0]), c.line) << c.name;
    // The stamped ts is a current millisecond time, not a fixed value.
    EXPECT_TRUE(is_millis_now(ts_of(lines[0]))) << c.name;
  }
}

// Fields whose value is nullopt are left out; "code" and "level" passed among the caller fields
// are dropped too, so the level stays "warn" and the code is the one given to the emit.
TEST(FallbackLogLine, OptionalFieldsWithoutValueAreLeftOut) {
  TempFolder dir;
  const fs::path path = dir.path() / "qel-radiz-fallback.jsonl";
  const auto writer = spawn_fallback_log_writer(path);
  EXPECT_EQ(emit_recovery_result_record(writer, "QEL_RADIZ_RECOVERY_RESULT",
                                        {{{"outcome", "recovered"},
                                          {"strategy", std::nullopt},
                                          {"code", "X"},
                                          {"elapsed_ms", "12"},
                                          {"correlation_id", std::nullopt}}}),
            RadizObservability{});
  EXPECT_EQ(emit_recovery_attempt_record(writer, "QEL_RADIZ_RECOVERY_ATTEMPT",
                                         {{{"attempt", std::nullopt},
                                           {"strategy", "refresh_client"},
                                           {"failure_class", "connect"},
                                           {"level", "debug"}}}),
            RadizObservability{});
  const auto lines = read_lines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(without_ts(lines[0]),
            R"({"origin":"radiz","ts":"T","level":"warn","code":"QEL_RADIZ_RECOVERY_RESULT","outcome":"recovered","elapsed_ms":"12"})");
  EXPECT_EQ(without_ts(lines[1]),
            R"({"origin":"radiz","ts":"T","level":"warn","code":"QEL_RADIZ_RECOVERY_ATTEMPT","strategy":"refresh_client","failure_class":"connect"})");
}

TEST(FallbackLogLine, TimestampBeforeTheEpochIsZero) {
  const std::vector<FallbackField> fields = {{"code", "C"}};
  // A negative time is written as "0"; each line ends in a line feed.
  EXPECT_EQ(fallback_log_line(fields, -5), "{\"origin\":\"radiz\",\"ts\":\"0\",\"level\":\"warn\",\"code\":\"C\"}\n");
  EXPECT_EQ(fallback_log_line(fields, kFixedMillis),
            "{\"origin\":\"radiz\",\"ts\":\"1765000000123\",\"level\":\"warn\",\"code\":\"C\"}\n");
}

TEST(FallbackLogLine, EscapesByCharacter) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const std::vector<Case> cases = {
      {"a\tb", R"(a\tb)"},
      {"line\nfeed\rreturn", R"(line\nfeed\rreturn)"},
      {"say \"hi\"", R"(say \"hi\")"},
      {"back\\slash", R"(back\\slash)"},
      {"\x01", R"(\u0001)"},
      {"\b\f", R"(\u0008\u000c)"},
      {"\x1f", R"(\u001f)"},
      {"\x7f", R"(\u007f)"},
      {"\xc2\x80", R"(\u0080)"},
      {"\xc2\x85", R"(\u0085)"},
      {"\xc2\x9f", R"(\u009f)"},
      {"\xc2\xa0", "\xc2\xa0"},
      {"\xc3\xa9t\xc3\xa9 \xf0\x9f\x93\xac", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x93\xac"},
      {"/<>'", "/<>'"},
  };
  for (const auto& c : cases) {
    // Starting with "[" shows escape_json_string appends to what is there instead of overwriting
    // it.
    std::string out = "[";
    escape_json_string(out, c.text);
    EXPECT_EQ(out, "[" + c.escaped) << c.escaped;
  }
}

// The same escaping, end to end through an emit into the file.
TEST(FallbackLogLine, ValueWithControlCharactersIsWrittenEscaped) {
  TempFolder dir;
  const fs::path path = dir.path() / "qel-radiz-fallback.jsonl";
  {
    const auto writer = spawn_fallback_log_writer(path);
    EXPECT_EQ(emit_daemon_unavailable_record(writer, "QEL_RADIZ_DAEMON_UNAVAILABLE",
                                             {{"command", "t\tq\"b\\c\x01" "d\xc2\x85" "e\b"}}),
              RadizObservability{});
  }
  EXPECT_EQ(without_ts(read_lines(path).at(0)),
            R"({"origin":"radiz","ts":"T","level":"warn","code":"QEL_RADIZ_DAEMON_UNAVAILABLE","command":"t\tq\"b\\c\u0001d\u0085e\u0008"})");
}

TEST(FallbackLogFields, AllowList) {
  // Only these twelve keys are allowed, matched exactly and case-sensitively: reserved keys, the
  // empty key, a trailing space and near names such as "elapsed" are rejected.
  for (const char* key : {"action", "command", "outcome", "attempt", "strategy", "component", "elapsed_ms",
                          "error_layer", "endpoint_kind", "failure_class", "correlation_id", "refresh_error_code"}) {
    EXPECT_TRUE(is_fallback_field_allowed(key)) << key;
  }
  for (const char* key : {"code", "ts", "level", "origin", "", "Action", "action ", "kind", "elapsed", "message"}) {
    EXPECT_FALSE(is_fallback_field_allowed(key)) << key;
  }
  // Allowed fields keep their relative order; "b" and "code" are removed.
  std::vector<FallbackField> fields = {{"b", "1"}, {"outcome", "2"}, {"code", "3"}, {"action", "4"}};
  retain_allowed_fallback_fields(fields);
  EXPECT_EQ(fields, (std::vector<FallbackField>{{"outcome", "2"}, {"action", "4"}}));
}

// Merging keeps the first failure: a later failure or a later success does not replace it.
TEST(FallbackLogOutcome, MergeKeepsTheFirstFailure) {
  const RadizObservability ok{};
  const RadizObservability full{"QEL_RADIZ_FALLBACK_QUEUE_FULL", true};
  const RadizObservability write_failed{"QEL_RADIZ_FALLBACK_WRITE_FAILED", true};
  struct Case {
    const char* name;
    std::vector<RadizObservability> emits;
    RadizObservability merged;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, ok},
      {"successes only", {ok, ok}, ok},
      {"success, queue full, write failed", {ok, full, write_failed}, full},
      {"write failed then success", {write_failed, ok}, write_failed},
  };
  for (const auto& c : cases) {
    RadizObservability acc;
    for (const auto& e : c.emits) merge_fallback_outcome(acc, e);
    EXPECT_EQ(acc, c.merged) << c.name;
  }
  EXPECT_EQ(fallback_write_code_text(FallbackWriteCode::WorkerStopped), "QEL_RADIZ_FALLBACK_WORKER_STOPPED");
}

// A line of exactly `bytes` bytes (line feed included) for the current time.
std::vector<FallbackField> fields_for_line_of(std::size_t bytes) {
  std::vector<FallbackField> fields = {{"action", ""}};
  std::vector<FallbackField> with_code = {{"code", "C"}, {"action", ""}};
  const std::size_t base = fallback_log_line(with_code, kFixedMillis).size();
  fields[0].second.assign(bytes - base, 'x');
  return fields;
}

// With a live file of 2,097,000 bytes, a 152-byte line brings it to 2,097,152 and is appended; 153
// would pass that and rotates first. An empty live file is never rotated, even for a longer line;
// a 1-byte file with a 2,097,152-byte line rotates.
TEST(FallbackLogRotation, RotatesOnlyWhenTheLineWouldPassTheLimit) {
  struct Case {
    const char* name;
    std::size_t live_bytes;
    std::size_t line_bytes;
    bool rotated;
  };
  const std::vector<Case> cases = {
      {"fills the file to the byte", 2'097'000, 152, false},
      {"one byte past the limit", 2'097'000, 153, true},
      {"empty live file never rotates", 0, 2'200'000, false},
      {"one byte file and a long line", 1, 2'097'152, true},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    const fs::path path = dir.path() / "qel-radiz-fallback.jsonl";
    const std::string live(c.live_bytes, 'L');
    // Each temporary ofstream writes and closes at the end of its statement.
    std::ofstream(path, std::ios::binary) << live;
    std::ofstream(dir.path() / "qel-radiz-fallback.jsonl.1", std::ios::binary) << "one\n";
    std::ofstream(dir.path() / "qel-radiz-fallback.jsonl.2", std::ios::binary) << "two\n";
    {
      const auto writer = spawn_fallback_log_writer(path);
      EXPECT_EQ(emit_daemon_unavailable_record(writer, "C", fields_for_line_of(c.line_bytes)), RadizObservability{})
          << c.name;
    }
    const std::string now_live = read_file(path);
    // On rotation the live file becomes .1, the old .1 becomes .2 (replacing the old .2), and the
    // new line is alone in a new live file.
    if (c.rotated) {
      EXPECT_EQ(now_live.size(), c.line_bytes) << c.name;
      EXPECT_EQ(read_file(dir.path() / "qel-radiz-fallback.jsonl.1"), live) << c.name;
      EXPECT_EQ(read_file(dir.path() / "qel-radiz-fallback.jsonl.2"), "one\n") << c.name;
    } else {
      EXPECT_EQ(now_live.size(), c.live_bytes + c.line_bytes) << c.name;
      EXPECT_EQ(now_live.substr(0, c.live_bytes), live) << c.name;
      EXPECT_EQ(read_file(dir.path() / "qel-radiz-fallback.jsonl.1"), "one\n") << c.name;
      EXPECT_EQ(read_file(dir.path() / "qel-radiz-fallback.jsonl.2"), "two\n") << c.name;
    }
  }
}

// With no .1 or .2 present, a live file already at 2,097,152 bytes rotates on any line: only it
// moves to .1, and .2 is not created.
TEST(FallbackLogRotation, WithoutEarlierGenerationsOnlyTheLiveFileMoves) {
  TempFolder dir;
  const fs::path path = dir.path() / "qel-radiz-fallback.jsonl";
  std::ofstream(path, std::ios::binary) << std::string(2'097'152, 'L');
  {
    const auto writer = spawn_fallback_log_writer(path);
    EXPECT_EQ(emit_daemon_unavailable_record(writer, "C", {}), RadizObservability{});
  }
  EXPECT_EQ(fs::file_size(dir.path() / "qel-radiz-fallback.jsonl.1"), 2'097'152u);
  EXPECT_FALSE(fs::exists(dir.path() / "qel-radiz-fallback.jsonl.2"));
  EXPECT_EQ(read_lines(path).size(), 1u);
}

// The gate keeps the writer from taking anything, so kFallbackQueueCapacity queued records fill
// the channel; the next emit is refused at once with QUEUE_FULL instead of waiting the two
// seconds.
TEST(FallbackLogWriterThread, QueueFullWhen256RecordsWait) {
  TempFolder dir;
  const fs::path path = dir.path() / "qel-radiz-fallback.jsonl";
  GatedWriterThread gate;
  const auto writer = spawn_fallback_log_writer(path);
  std::vector<FallbackReply> replies;
  for (std::size_t i = 0; i < kFallbackQueueCapacity; ++i) {
    // Numbering the attempts lets the first and last lines show the queued records were written in
    // order.
    auto [record, reply] = new_fallback_record({{"code", "QUEUED"}, {"attempt", std::to_string(i)}});
    replies.push_back(std::move(reply));
    ASSERT_EQ(writer.try_send(std::move(record)), FallbackLogWriter::SendStatus::Queued);
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(emit_daemon_unavailable_record(writer, "OVERFLOW", {{"attempt", "x"}}),
            (RadizObservability{"QEL_RADIZ_FALLBACK_QUEUE_FULL", true}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  gate.open();
  // Once the gate opens, every queued record is answered as written.
  for (auto& reply : replies) {
    const auto outcome = reply.wait_for(10s);
    ASSERT_TRUE(outcome.ok());
    EXPECT_TRUE(outcome->ok());
  }
  const auto lines = read_lines(path);
  ASSERT_EQ(lines.size(), kFallbackQueueCapacity);
  EXPECT_NE(lines.front().find(R"("attempt":"0")"), std::string::npos);
  EXPECT_NE(lines.back().find(R"("attempt":"255")"), std::string::npos);
}

// A writer stuck past two seconds makes the emit report WRITE_FAILED, but the record stays queued
// and is written once the thread runs.
TEST(FallbackLogWriterThread, StuckWriterTimesOutAfterTwoSecondsAndStillWritesTheLine) {
  TempFolder dir;
  const fs::path path = dir.path() / "qel-radiz-fallback.jsonl";
  GatedWriterThread gate;
  const auto writer = spawn_fallback_log_writer(path);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(emit_daemon_unavailable_record(writer, "LATE", {{"action", "refresh"}}),
            (RadizObservability{"QEL_RADIZ_FALLBACK_WRITE_FAILED", true}));
  const auto waited = std::chrono::steady_clock::now() - start;
  // The bounds around the two-second wait leave room for scheduling delays.
  EXPECT_GE(waited, 1900ms);
  EXPECT_LT(waited, 4s);
  gate.open();
  // A later emit is answered after the late record has been written.
  EXPECT_EQ(emit_daemon_unavailable_record(writer, "NEXT", {}), RadizObservability{});
  const auto lines = read_lines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(without_ts(lines[0]), R"({"origin":"radiz","ts":"T","level":"warn","code":"LATE","action":"refresh"})");
}

TEST(FallbackLogWriterThread, WriterThatNeverStartedReportsWorkerStopped) {
  const testing::RuntimeHooksScope hooks(false, std::string(kFallbackWriterThreadName));
  const auto writer = spawn_fallback_log_writer("/nonexistent/qel-radiz-fallback.jsonl");
  for (int i = 0; i < 2; ++i) {
    // Every emit reports WORKER_STOPPED, the second as well as the first.
    EXPECT_EQ(emit_daemon_unavailable_record(writer, "C", {}),
              (RadizObservability{"QEL_RADIZ_FALLBACK_WORKER_STOPPED", true}));
  }
}

// The emit reports only a code; the writer body gives the display text. Cases: a bare file name
// has no parent; a regular file used as a folder gives ENOTDIR; a folder as the log gives EISDIR;
// a FIFO and /dev/null are refused as not regular files.
TEST(FallbackLogWriterThread, WriteFailuresAreReportedToTheEmitterOnly) {
  TempFolder dir;
  std::ofstream(dir.path() / "plain-file") << "x";
  // A FIFO that has a reader: opening it for writing would succeed.
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // O_NONBLOCK lets the read end open without waiting for a writer.
  const int fifo_reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo_reader, 0);
  struct Case {
    fs::path path;
    std::string failure;  // the display text the writer reports
  };
  const std::vector<Case> cases = {
      {"qel-radiz-fallback.jsonl", "fallback log path has no parent"},
      {dir.path() / "plain-file" / "logs" / "qel-radiz-fallback.jsonl", "Not a directory (os error 20)"},
      {dir.path(), "Is a directory (os error 21)"},
      {fifo, "fallback log path is not a regular file"},
      {"/dev/null", "fallback log path is not a regular file"},
  };
  for (const auto& c : cases) {
    // Through the emit: only the code.
    const auto writer = spawn_fallback_log_writer(c.path);
    EXPECT_EQ(emit_daemon_unavailable_record(writer, "C", {}),
              (RadizObservability{"QEL_RADIZ_FALLBACK_WRITE_FAILED", true}))
        << c.path;
    // Through the writer body: the display text.
    const auto outcomes = write_on_this_thread(c.path, {{{"code", "C"}}});
    ASSERT_FALSE(outcomes[0].ok()) << c.path;
    EXPECT_EQ(outcomes[0].error(), c.failure) << c.path;
  }
  ::close(fifo_reader);
}

// A FIFO without a reader at the log path: the record fails at once, the
// writer goes on with the next one, and it ends with its session.
TEST(FallbackLogWriterThread, AFifoWithoutReaderNeitherHoldsTheWriterNorOutlivesIt) {
  TempFolder dir;
  const fs::path path = dir.path() / "qel-radiz-fallback.jsonl";
  const fs::path moved = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Earlier tests' writer threads must be gone first, since the count is process-wide.
  ASSERT_TRUE(eventually([] { return fallback_writer_threads() == 0; }));
  {
    const auto writer = spawn_fallback_log_writer(path);
    EXPECT_EQ(emit_daemon_unavailable_record(writer, "FIFO", {}),
              (RadizObservability{"QEL_RADIZ_FALLBACK_WRITE_FAILED", true}));
    // With the FIFO moved away, the next record creates a regular file at the path and is written.
    fs::rename(path, moved);
    EXPECT_EQ(emit_daemon_unavailable_record(writer, "NEXT", {}), RadizObservability{});
  }
  // Once the writer is dropped at the end of the block, its thread ends too.
  EXPECT_TRUE(eventually([] { return fallback_writer_threads() == 0; })) << fallback_writer_threads();
  // A writer stuck in open() would be let go here, so that a failing run ends.
  const int reader = ::open(moved.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(reader, 0);
  EXPECT_TRUE(eventually([] { return fallback_writer_threads() == 0; }));
  ::close(reader);
  const auto lines = read_lines(path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(without_ts(lines[0]), R"({"origin":"radiz","ts":"T","level":"warn","code":"NEXT"})");
}

// A write cut short by the file size limit (as by a full disk) is reported as
// failed, and what it wrote is cut back off: the next record starts a line of
// its own. In a child process, which alone gets the limit.
TEST(FallbackLogWriterThread, AWriteCutShortIsAFailureAndLeavesNoTornLine) {
  // The limit leaves room for FIRST and LAST but not for FIRST and CUT, so CUT is cut short after
  // some of its bytes; the two lines read back show those bytes were removed and LAST starts its
  // own line.
  TempFolder dir;
  const fs::path path = dir.path() / "qel-radiz-fallback.jsonl";
  const std::vector<FallbackField> first = {{"code", "FIRST"}, {"command", std::string(100, 'a')}};
  const std::vector<FallbackField> cut = {{"code", "CUT"}, {"command", std::string(300, 'b')}};
  const std::vector<FallbackField> last = {{"code", "LAST"}};
  const auto size_of = [](const std::vector<FallbackField>& fields) {
    return fallback_log_line(fields, kFixedMillis).size();
  };
  // The lines are measured with the fixed 13-digit time, the same length as the one stamped now.
  const rlim_t limit = size_of(first) + size_of(last) + 20;  // room for FIRST and LAST, not for CUT
  ASSERT_GT(size_of(first) + size_of(cut), limit);
  // fork copies only the calling thread, so the child runs the writer body directly instead of
  // spawning its thread.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);  // as the interpreter has it: the write fails instead
    // Soft and hard limits both set, so the child cannot raise it again.
    const rlimit file_size{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &file_size) != 0) ::_exit(8);
    const auto outcomes = write_on_this_thread(path, {first, cut, last});
    ::_exit((outcomes[0].ok() ? 0 : 1) | (outcomes[1].ok() ? 2 : 0) | (outcomes[2].ok() ? 0 : 4));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: first failed, 2: cut write reported written, 4: last failed";
  const auto lines = read_lines(path);
  ASSERT_EQ(lines.size(), 2u) << read_file(path);
  EXPECT_EQ(without_ts(lines[0]), R"({"origin":"radiz","ts":"T","level":"warn","code":"FIRST","command":")" +
                                      std::string(100, 'a') + R"("})");
  EXPECT_EQ(without_ts(lines[1]), R"({"origin":"radiz","ts":"T","level":"warn","code":"LAST"})");
}

// Under a 022 umask new folders and files would be 0755 and 0644; the writer makes its folders
// 0700 and the file 0600 anyway, and leaves the existing folder's mode alone.
TEST(FallbackLogFiles, TheFileAndTheFoldersItMakesAreTheUsersOnly) {
  TempFolder dir;
  const testing::ScopedUmask umask(022);
  const fs::path existing = dir.path() / "existing";
  fs::create_directory(existing);
  fs::permissions(existing, fs::perms(0755));
  const fs::path path = existing / "logs" / "qel" / "qel-radiz-fallback.jsonl";
  {
    const auto writer = spawn_fallback_log_writer(path);
    ASSERT_EQ(emit_daemon_unavailable_record(writer, "C", {}), RadizObservability{});
  }
  EXPECT_EQ(testing::mode_of(existing), 0755u);  // left as it was
  EXPECT_EQ(testing::mode_of(existing / "logs"), 0700u);
  EXPECT_EQ(testing::mode_of(existing / "logs" / "qel"), 0700u);
  EXPECT_EQ(testing::mode_of(path), 0600u);
}

// Dropping the receiver while a record is queued abandons that record's reply slot, and later
// sends are refused as Stopped.
TEST(FallbackLogWriterThread, DroppedReceiverAnswersQueuedRecordsAsFailed) {
  auto [sender, receiver] = detail::make_fallback_channel();
  auto [record, reply] = new_fallback_record({});
  ASSERT_EQ(sender.try_send(std::move(record)), FallbackLogWriter::SendStatus::Queued);
  { const auto drop = std::move(receiver); }
  const auto outcome = reply.wait_for(0s);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), platform::SlotMiss::Abandoned);
  FallbackLogRecord later;
  EXPECT_EQ(sender.try_send(std::move(later)), FallbackLogWriter::SendStatus::Stopped);
}

// Two sessions of one process whose lines both arrive when the live file is
// full: exactly one rotation happens, so the full generation stays in ".1"
// and both new lines are in the live file. Repeated, since the two writers
// race for the rotation.
TEST(FallbackLogConcurrency, TwoSessionsInOneProcessRotateOnce) {
  // With the live file exactly at the rotation size, either line forces a rotation. Had both
  // writers rotated, the first's new one-line live file would be in .1 and the full file in .2.
  for (int round = 0; round < 100; ++round) {
    TempFolder dir;
    const fs::path path = dir.path() / "qel-radiz-fallback.jsonl";
    { std::ofstream create(path); }
    fs::resize_file(path, kFallbackRotateBytes);
    const auto first = spawn_fallback_log_writer(path);
    const auto second = spawn_fallback_log_writer(path);
    std::promise<void> go;
    // Both threads wait on the shared future so their emits start together.
    const std::shared_future<void> start = go.get_future().share();
    const auto session = [&](const FallbackLogWriter& writer, const char* name) {
      start.wait();
      EXPECT_EQ(emit_daemon_unavailable_record(writer, name, {}), RadizObservability{});
    };
    // std::cref makes the thread pass the writer by reference; std::thread copies its arguments
    // otherwise.
    std::thread a(session, std::cref(first), "A");
    std::thread b(session, std::cref(second), "B");
    go.set_value();
    a.join();
    b.join();
    ASSERT_FALSE(fs::exists(dir.path() / "qel-radiz-fallback.jsonl.2")) << "round " << round;
    ASSERT_EQ(fs::file_size(dir.path() / "qel-radiz-fallback.jsonl.1"), kFallbackRotateBytes) << "round " << round;
    ASSERT_EQ(read_lines(path).size(), 2u) << "round " << round;
  }
}

// Two processes writing at once across two rotations, with lines of a few
// kilobytes. Each one's size check, rotation and append happen under the lock
// of the live file, so no generation is rotated away twice and no line is
// torn: every record, each reported written, is whole in the live file, ".1"
// or ".2", which together hold all of them. Repeated, since the two race for
// each rotation.
TEST(FallbackLogConcurrency, TwoProcessesRotatingKeepEveryRecord) {
  const std::string padding(2000, 'q');
  const std::vector<FallbackField> widest = {{"code", "P"}, {"attempt", "0000"}, {"command", padding}};
  // The widest line: the four-digit attempt is the most a line can have here, since per_process
  // stays below ten thousand.
  const std::size_t line_bytes = fallback_log_line(widest, kFixedMillis).size();
  // Two and a half generations in all: two rotations and never a third.
  const int per_process = static_cast<int>(kFallbackRotateBytes * 5 / 4 / line_bytes);
  const std::string head = R"({"origin":"radiz","ts":"T","level":"warn","code":")";
  const std::string separator = R"(","attempt":")";
  const std::string tail = R"(","command":")" + padding + R"("})";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempFolder dir;
    const fs::path path = dir.path() / "qel-radiz-fallback.jsonl";
    const auto write_all = [&](const char* name) {
      const auto writer = spawn_fallback_log_writer(path);
      int failed = 0;
      for (int i = 0; i < per_process; ++i) {
        const auto outcome =
            emit_daemon_unavailable_record(writer, name, {{"attempt", std::to_string(i)}, {"command", padding}});
        failed += outcome.fallback_write_failed ? 1 : 0;
      }
      return failed;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // An exit status keeps only its low byte, so the child's failure count is capped at 100.
    if (child == 0) ::_exit(std::min(write_all("C"), 100));
    EXPECT_EQ(write_all("P"), 0) << "records reported failed";
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "records reported failed in the child";

    // One counter per record index and process; each must end at exactly 1.
    std::map<std::string, std::vector<int>> copies = {{"C", std::vector<int>(per_process)},
                                                      {"P", std::vector<int>(per_process)}};
    std::vector<std::string> strays;
    // All three files are read, oldest first.
    for (const fs::path& file : {fs::path(path.string() + ".2"), fs::path(path.string() + ".1"), path}) {
      for (const auto& raw : read_lines(file)) {
        const std::string line = without_ts(raw);
        // A line counts only if it has the head and tail, a one-letter name of C or P, the
        // separator, and a decimal index below per_process; anything else is kept, cut to 100
        // characters, as a stray.
        const bool framed = line.size() > head.size() + tail.size() && line.starts_with(head) && line.ends_with(tail);
        const std::string middle = framed ? line.substr(head.size(), line.size() - head.size() - tail.size()) : "";
        const std::string name = middle.substr(0, 1);
        const bool separated = middle.compare(1, separator.size(), separator) == 0;
        const std::string number = separated ? middle.substr(1 + separator.size()) : "";
        if (!framed || !copies.contains(name) || number.empty() ||
            number.find_first_not_of("0123456789") != std::string::npos || std::stoi(number) >= per_process) {
          strays.push_back(raw.substr(0, 100));
          continue;
        }
        ++copies[name][static_cast<std::size_t>(std::stoi(number))];
      }
    }
    EXPECT_TRUE(strays.empty()) << strays.size() << " torn or strange lines, the first: " << strays.front();
    for (const auto& [name, counts] : copies) {
      EXPECT_EQ(std::count(counts.begin(), counts.end(), 1), per_process)
          << name << ": " << std::count(counts.begin(), counts.end(), 0) << " records missing, "
          << std::count_if(counts.begin(), counts.end(), [](int n) { return n > 1; }) << " written twice";
    }
    // A .2 file proves the second rotation happened.
    EXPECT_TRUE(fs::exists(path.string() + ".2"));
  }
}

// Another writer (another process, or another session of this one) holds the
// live file's lock: the writer waits for it, 2 s at most, as long as an emit
// waits for its answer. Held throughout, the record fails and nothing is
// written; let go meanwhile, the line is written then.
TEST(FallbackLogConcurrency, ALockedLiveFileIsWaitedForTwoSecondsAtMost) {
  TempFolder dir;
  const fs::path path = dir.path() / "qel-radiz-fallback.jsonl";
  // The test holds the live file's lock itself, as another writer would.
  auto held = platform::FileLock::try_lock(path);
  ASSERT_TRUE(held.ok());
  const auto start = std::chrono::steady_clock::now();
  const auto kept = write_on_this_thread(path, {{{"code", "HELD"}}});
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(kept[0].ok());
  EXPECT_EQ(kept[0].error(), "timed out waiting for the fallback log lock");
  EXPECT_GE(waited, 1500ms);
  EXPECT_LT(waited, 4s);
  // After the timeout nothing was written to the file.
  EXPECT_EQ(read_file(path), "");

  std::thread release([&held] {
    std::this_thread::sleep_for(300ms);
    // Replacing the held lock with an error value lets it go while the writer is still waiting.
    held = platform::FileLock::Error{};
  });
  const auto let_go = write_on_this_thread(path, {{{"code", "LATER"}}});
  release.join();
  // Released within the wait, the lock is taken and the line written.
  ASSERT_TRUE(let_go[0].ok()) << let_go[0].error();
  const auto lines = read_lines(path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(without_ts(lines[0]), R"({"origin":"radiz","ts":"T","level":"warn","code":"LATER"})");
}

// Two processes appending to one file at once produce only whole lines.
TEST(FallbackLogConcurrency, TwoProcessesAppendWholeLines) {
  TempFolder dir;
  const fs::path path = dir.path() / "qel-radiz-fallback.jsonl";
  // 120 records of about 8 KB each from each process, so their appends overlap.
  constexpr int kPerProcess = 120;
  const std::string padding(8000, 'q');
  const auto write_all = [&](const char* name) {
    const auto writer = spawn_fallback_log_writer(path);
    bool all_written = true;
    for (int i = 0; i < kPerProcess; ++i) {
      // A nullopt code means the emit was answered as written.
      all_written &= emit_daemon_unavailable_record(writer, name, {{"attempt", std::to_string(i)}, {"command", padding}})
                         .code == std::nullopt;
    }
    return all_written;
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(write_all("C") ? 0 : 1);
  EXPECT_TRUE(write_all("P"));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto lines = read_lines(path);
  // Exactly 240 lines, so no record was lost or split across lines.
  ASSERT_EQ(lines.size(), 2u * kPerProcess);
  const std::string head = R"({"origin":"radiz","ts":"T","level":"warn","code":")";
  const std::string tail = R"(","command":")" + padding + R"("})";
  for (const auto& raw : lines) {
    const std::string line = without_ts(raw);
    EXPECT_TRUE(is_millis_now(ts_of(raw)));
    ASSERT_GT(line.size(), head.size() + tail.size()) << raw.substr(0, 80);
    EXPECT_EQ(line.substr(0, head.size()), head);
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
    const std::string middle = line.substr(head.size(), line.size() - head.size() - tail.size());
    // The middle starts with one process's name and the attempt key, so no line mixes two records.
    EXPECT_TRUE(middle.rfind(R"(C","attempt":")", 0) == 0 || middle.rfind(R"(P","attempt":")", 0) == 0) << middle;
  }
}

}  // namespace
}  // namespace qel::session
