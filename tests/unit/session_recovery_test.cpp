// The recovery protocol: results, events and their fields, correlation ids,
// the write status folded into the observability, and the tool-error texts.
#include "session/recovery.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "file_tools.hpp"
#include "session/fallback_log.hpp"
#include "temp_folder.hpp"

namespace qel::session {
namespace {

using Fields = std::vector<FallbackField>;

// A writer whose receiving side is a thread of this test: it keeps every
// record's fields and answers the Nth record with success unless N is listed
// in `failing` (0-based).
class RecordingLog {
 public:
  // Each log makes its own channel. The thread loops until `receive()` yields nothing, which
  // `finish()` brings about by releasing the writer before it joins.
  explicit RecordingLog(std::vector<int> failing = {}) {
    auto [writer, receiver] = detail::make_fallback_channel();
    writer_.emplace(std::move(writer));
    thread_ = std::thread([this, failing = std::move(failing), receiver = std::move(receiver)]() mutable {
      int index = 0;
      while (auto record = receiver.receive()) {
        records_.push_back(record->fields);
        // The index counts every record, so `failing = {2}` fails the third record a call writes,
        // which is its result event.
        const bool fail = std::find(failing.begin(), failing.end(), index++) != failing.end();
        if (fail) {
          // A failed write is answered with an outcome that carries a reason text; a successful
          // one gets a default-constructed outcome.
          record->reply.put(FallbackWriteOutcome(std::string("disk full")));
        } else {
          record->reply.put(FallbackWriteOutcome());
        }
      }
    });
  }
  // Finishing in the destructor joins the thread even when a failed `ASSERT` leaves the test
  // early.
  ~RecordingLog() { finish(); }

  [[nodiscard]] const FallbackLogWriter& writer() const { return *writer_; }
  // Lets go of the writer and waits for the thread; the records are complete.
  const std::vector<Fields>& finish() {
    // The writer must be released first: until then the receiver keeps waiting and the join would
    // block. Joining before returning means `records_` is no longer being written to.
    writer_.reset();
    if (thread_.joinable()) thread_.join();
    return records_;
  }

 private:
  // The writer is held in an optional so it can be destroyed before the RecordingLog itself.
  std::optional<FallbackLogWriter> writer_;
  std::vector<Fields> records_;
  std::thread thread_;
};

// The record without its correlation id and elapsed time, which vary.
Fields stable(Fields fields) {
  // `erase_if` keeps the order of the remaining fields, so the comparisons below also check field
  // order.
  std::erase_if(fields, [](const FallbackField& f) { return f.first == "correlation_id" || f.first == "elapsed_ms"; });
  return fields;
}

std::string field(const Fields& fields, std::string_view key) {
  for (const auto& [k, v] : fields) {
    if (k == key) return v;
  }
  // The "<absent>" marker makes a missing key compare unequal to any expected value, instead of
  // matching an empty string.
  return "<absent>";
}

QelError unavailable(std::string_view text) { return QelError::make(QelErrorCode::DaemonUnavailable, text); }

struct ResultsRow {
  const char* name;
  RecoveryAction action;
  RecoveryStrategy strategy;
  bool refresh_ok;
  bool retry_ok;
  // what the call ends with
  int attempts;
  const char* final_result;  // "value", or the error message without recovery line
  const char* tool_recovery;
  Fields unavailable_event;
  Fields result_event;
};

// Points at the refreshed recovery text so the rows can store it in their `const char*` field.
const char* const kRefreshed = kRefreshedRecoveryText.data();

class ResultsTable : public ::testing::TestWithParam<ResultsRow> {};

// The operation always fails first with `DaemonUnavailable`, and the refresh runs exactly once.
// RefreshOnly never retries (one attempt, even when the refresh succeeds). RetryOnce retries only
// after a successful refresh, so "read_refresh_failed" also makes one attempt.
TEST_P(ResultsTable, EndsAsTheTableSaysAndWritesThreeEvents) {
  const ResultsRow& row = GetParam();
  RecordingLog log;
  int attempts = 0;
  int refreshes = 0;
  auto call = call_with_recovery<int>(
      log.writer(), row.action, row.strategy,
      [&]() -> Result<int> {
        ++attempts;
        // Failing the first attempt with `DaemonUnavailable` is what starts recovery in every row.
        if (attempts == 1) return unavailable("first failure");
        if (!row.retry_ok) return unavailable("retry failure");
        return 7;
      },
      [&]() -> Result<void> {
        ++refreshes;
        if (!row.refresh_ok) return unavailable("QEL radiz session is closed");
        return {};
      });
  EXPECT_EQ(attempts, row.attempts);
  EXPECT_EQ(refreshes, 1);
  EXPECT_TRUE(call.recovery_ran);
  if (std::string_view(row.final_result) == "value") {
    ASSERT_TRUE(call.result.ok());
    EXPECT_EQ(*call.result, 7);
  } else {
    ASSERT_FALSE(call.result.ok());
    EXPECT_EQ(message_without_recovery(call.result.error()), row.final_result);
    // The tool code stays `QEL_DAEMON_UNAVAILABLE` in every failing row. The recovery text depends
    // on the row: a failed refresh gives the rendered refresh error, a refresh without a retry
    // gives the refreshed text, and a failed retry gives the verify text.
    const ToolErrorData tool = tool_error_after(call);
    EXPECT_EQ(tool.code, "QEL_DAEMON_UNAVAILABLE");
    EXPECT_EQ(tool.message, call.result.error().message);
    EXPECT_EQ(tool.recovery, row.tool_recovery);
    EXPECT_EQ(tool.observability, std::nullopt);
  }
  // The observability stays default because the recording thread answers every record with
  // success.
  EXPECT_EQ(call.observability, RadizObservability{});

  const auto& records = log.finish();
  ASSERT_EQ(records.size(), 3u);
  const std::string id = field(records[0], "correlation_id");
  // `rfind(prefix, 0) == 0` tests that the id starts with "radiz-".
  EXPECT_EQ(id.rfind("radiz-", 0), 0u);
  const Fields attempt{{"code", "QEL_RADIZ_RECOVERY_ATTEMPT"},
                       {"action", std::string(label(row.action))},
                       {"attempt", "1"},
                       {"strategy", std::string(label(row.strategy))},
                       {"correlation_id", id}};
  EXPECT_EQ(records[0], attempt);
  EXPECT_EQ(stable(records[1]), row.unavailable_event);
  EXPECT_EQ(stable(records[2]), row.result_event);
  EXPECT_EQ(field(records[1], "correlation_id"), id);
  EXPECT_EQ(field(records[2], "correlation_id"), id);
  // Field order: the correlation id closes the result event after strategy.
  EXPECT_EQ(records[2][3].first, "elapsed_ms");
  EXPECT_EQ(records[2][5].first, "correlation_id");
}

// The failure class is "endpoint_unavailable" when the refresh failed and "stale_client" when it
// succeeded. `refresh_error_code` is added only for a failed refresh, and in the written line it
// follows the correlation id.
Fields unavailable_event(const char* action, const char* failure_class, const char* strategy,
                         std::optional<std::string> refresh_code = std::nullopt) {
  Fields f{{"code", "QEL_RADIZ_DAEMON_UNAVAILABLE"},
           {"action", action},
           {"endpoint_kind", "tcp_loopback"},
           {"failure_class", failure_class},
           {"strategy", strategy}};
  if (refresh_code) f.emplace_back("refresh_error_code", *refresh_code);
  return f;
}

Fields result_event(const char* action, const char* outcome, const char* strategy) {
  return {{"code", "QEL_RADIZ_RECOVERY_RESULT"}, {"action", action}, {"outcome", outcome}, {"strategy", strategy}};
}

// The tool recovery text after a failed refresh wraps the refresh error's full message, including
// its own recovery hint, inside the reconnect advice.
const std::string kClosedRendered =
    "the native QEL session could not reconnect; verify the managed daemon is healthy, then retry (QelRadizError: "
    "QEL radiz session is closed\n  Recovery: " +
    std::string(recovery_hint(QelErrorCode::DaemonUnavailable)) + ")";

INSTANTIATE_TEST_SUITE_P(
    Recovery, ResultsTable,
    ::testing::Values(
        ResultsRow{"send_refresh_failed", RecoveryAction::Send, RecoveryStrategy::RefreshOnly, false, false, 1,
                   "first failure", kClosedRendered.c_str(),
                   unavailable_event("send", "endpoint_unavailable", "refresh_only", "QEL_DAEMON_UNAVAILABLE"),
                   result_event("send", "failed", "refresh_only")},
        ResultsRow{"ack_refreshed", RecoveryAction::Ack, RecoveryStrategy::RefreshOnly, true, false, 1,
                   "first failure", kRefreshed, unavailable_event("ack", "stale_client", "refresh_only"),
                   result_event("ack", "recovered", "refresh_only")},
        ResultsRow{"read_refresh_failed", RecoveryAction::Read, RecoveryStrategy::RetryOnce, false, false, 1,
                   "first failure", kClosedRendered.c_str(),
                   unavailable_event("read", "endpoint_unavailable", "retry_once", "QEL_DAEMON_UNAVAILABLE"),
                   result_event("read", "failed", "retry_once")},
        ResultsRow{"list_retry_failed", RecoveryAction::List, RecoveryStrategy::RetryOnce, true, false, 2,
                   "retry failure", kVerifyRecoveryText.data(), unavailable_event("list", "stale_client", "retry_once"),
                   result_event("list", "failed", "retry_once")},
        ResultsRow{"read_retry_succeeded", RecoveryAction::Read, RecoveryStrategy::RetryOnce, true, true, 2, "value",
                   "", unavailable_event("read", "stale_client", "retry_once"),
                   result_event("read", "recovered", "retry_once")}),
    [](const auto& info) { return std::string(info.param.name); });

// Only `DaemonUnavailable` starts recovery. Other codes return at once, with the recovery text
// looked up by their code, and a successful call neither refreshes nor writes any record.
TEST(Recovery, OtherErrorsAndSuccessStartNoRecovery) {
  RecordingLog log;
  int refreshes = 0;
  auto refresh = [&]() -> Result<void> {
    ++refreshes;
    return {};
  };
  for (QelErrorCode code : {QelErrorCode::DaemonMayHaveExecuted, QelErrorCode::MessageValidationFailed}) {
    auto call = call_with_recovery<int>(
        log.writer(), RecoveryAction::Send, RecoveryStrategy::RefreshOnly,
        [&]() -> Result<int> { return QelError::make(code, "no"); }, refresh);
    EXPECT_FALSE(call.recovery_ran);
    EXPECT_EQ(tool_error_after(call).recovery, tool_recovery_text(as_str(code)));
  }
  auto ok = call_with_recovery<int>(
      log.writer(), RecoveryAction::Read, RecoveryStrategy::RetryOnce, []() -> Result<int> { return 1; }, refresh);
  EXPECT_TRUE(ok.result.ok());
  EXPECT_EQ(refreshes, 0);
  EXPECT_TRUE(log.finish().empty());
}

// Ids come from one counter shared by all writers. If the first session's call gets radiz-41, the
// second session's call gets radiz-42.
TEST(Recovery, CorrelationIdsFollowOneProcessWideCounter) {
  RecordingLog first_session;
  RecordingLog second_session;
  auto fail = []() -> Result<int> { return unavailable("down"); };
  auto refresh = []() -> Result<void> { return {}; };
  (void)call_with_recovery<int>(first_session.writer(), RecoveryAction::Send, RecoveryStrategy::RefreshOnly, fail,
                                refresh);
  (void)call_with_recovery<int>(second_session.writer(), RecoveryAction::List, RecoveryStrategy::RetryOnce, fail,
                                refresh);
  const std::string a = field(first_session.finish()[0], "correlation_id");
  const std::string b = field(second_session.finish()[2], "correlation_id");
  // Strips the "radiz-" prefix and parses the rest as an unsigned number.
  const auto number = [](const std::string& id) { return std::stoull(id.substr(std::string("radiz-").size())); };
  EXPECT_EQ(number(b), number(a) + 1);
}

// Each failing write shows in the observability; the first failure's code wins.
TEST(Recovery, FailedWritesReachTheObservability) {
  auto fail = []() -> Result<int> { return unavailable("down"); };
  auto refresh = []() -> Result<void> { return {}; };
  const RadizObservability write_failed{"QEL_RADIZ_FALLBACK_WRITE_FAILED", true};
  {
    // A failure of the last record alone is still reported, both on the call and on the tool error
    // built from it.
    RecordingLog only_third({2});
    auto call = call_with_recovery<int>(only_third.writer(), RecoveryAction::Send, RecoveryStrategy::RefreshOnly,
                                        fail, refresh);
    EXPECT_EQ(call.observability, write_failed);
    EXPECT_EQ(tool_error_after(call).observability, write_failed);
  }
  {
    // The queue is full: 256 records wait for a writer that takes none.
    auto [writer, receiver] = detail::make_fallback_channel();
    // The channel is filled to capacity with no receiving, so the call's records cannot be queued
    // and the call reports `QUEUE_FULL`.
    for (std::size_t i = 0; i < kFallbackQueueCapacity; ++i) {
      ASSERT_EQ(writer.try_send(FallbackLogRecord{}), FallbackLogWriter::SendStatus::Queued);
    }
    auto call =
        call_with_recovery<int>(writer, RecoveryAction::Read, RecoveryStrategy::RetryOnce, fail, refresh);
    EXPECT_EQ(call.observability, (RadizObservability{"QEL_RADIZ_FALLBACK_QUEUE_FULL", true}));
  }
  {
    auto [writer, receiver] = detail::make_fallback_channel();
    { auto gone = std::move(receiver); }
    auto call =
        call_with_recovery<int>(writer, RecoveryAction::List, RecoveryStrategy::RetryOnce, fail, refresh);
    EXPECT_EQ(call.observability, (RadizObservability{"QEL_RADIZ_FALLBACK_WORKER_STOPPED", true}));
  }
}

// The events as the real writer puts them into the file.
TEST(Recovery, EventsAreLinesOfTheFallbackLog) {
  testing::TempFolder dir;
  const auto path = dir.path() / "qel-radiz-fallback.jsonl";
  {
    const auto writer = spawn_fallback_log_writer(path);
    auto call = call_with_recovery<int>(
        writer, RecoveryAction::Ack, RecoveryStrategy::RefreshOnly, []() -> Result<int> { return unavailable("x"); },
        []() -> Result<void> { return unavailable("QEL radiz session is closed"); });
    // The real writer wrote all three records, so nothing is reported.
    EXPECT_EQ(call.observability, RadizObservability{});
  }
  const auto lines = testing::read_lines(path);
  ASSERT_EQ(lines.size(), 3u);
  // Cuts off the leading timestamp, which varies, keeping everything from `,"level"` on.
  const auto after_ts = [](const std::string& line) { return line.substr(line.find(",\"level\"")); };
  // Takes the id from "radiz-" up to the line's last quote, which works because the correlation id
  // is the attempt line's last field.
  const std::string id = lines[0].substr(lines[0].find("radiz-"), lines[0].rfind('"') - lines[0].find("radiz-"));
  EXPECT_EQ(after_ts(lines[0]), ",\"level\":\"warn\",\"code\":\"QEL_RADIZ_RECOVERY_ATTEMPT\",\"action\":\"ack\","
                                "\"attempt\":\"1\",\"strategy\":\"refresh_only\",\"correlation_id\":\"" + id + "\"}");
  EXPECT_EQ(after_ts(lines[1]),
            ",\"level\":\"warn\",\"code\":\"QEL_RADIZ_DAEMON_UNAVAILABLE\",\"action\":\"ack\",\"endpoint_kind\":"
            "\"tcp_loopback\",\"failure_class\":\"endpoint_unavailable\",\"strategy\":\"refresh_only\","
            "\"correlation_id\":\"" + id + "\",\"refresh_error_code\":\"QEL_DAEMON_UNAVAILABLE\"}");
  // The elapsed time varies, so the check only confirms that the outcome is followed by elapsed_ms
  // written as a quoted string.
  EXPECT_NE(lines[2].find(",\"outcome\":\"failed\",\"elapsed_ms\":\""), std::string::npos) << lines[2];
}

TEST(Recovery, ElapsedMillisecondsRoundDown) {
  using std::chrono::nanoseconds;
  // Whole milliseconds are truncated, not rounded: 1,999,999 ns gives "1" and 999,999 ns gives
  // "0". A negative duration is written as "0".
  const std::pair<nanoseconds, const char*> cases[] = {
      {nanoseconds(0), "0"}, {nanoseconds(999'999), "0"}, {nanoseconds(1'999'999), "1"},
      {nanoseconds(2'000'000'000), "2000"}, {nanoseconds(-5), "0"}};
  for (const auto& [elapsed, text] : cases) EXPECT_EQ(elapsed_ms_text(elapsed), text) << elapsed.count();
}

TEST(ToolError, RecoveryTextByCode) {
  // The lookup is case-sensitive, and unknown, lowercase or empty codes fall to the uncertain
  // text. Only the three codes listed last here get the verify text.
  const std::pair<const char*, std::string_view> cases[] = {
      {"QEL_DAEMON_MAY_HAVE_EXECUTED", kUncertainRecoveryText},
      {"REMOTE_DELIVERY_UNCONFIRMED", kUncertainRecoveryText},
      {"QEL_WAIT_TIMEOUT", kUncertainRecoveryText},
      {"NOT_A_CODE", kUncertainRecoveryText},
      {"qel_wait_timeout", kUncertainRecoveryText},
      {"", kUncertainRecoveryText},
      {"QEL_DAEMON_UNAVAILABLE", kVerifyRecoveryText},
      {"QEL_INTERNAL_ERROR", kVerifyRecoveryText},
      {"QEL_MESSAGE_VALIDATION_FAILED", kVerifyRecoveryText},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(tool_recovery_text(code), text) << code;
  EXPECT_EQ(kUncertainRecoveryText,
            "the request outcome is uncertain; inspect mailbox or service-side effects before attempting it again");
  EXPECT_EQ(kVerifyRecoveryText, "verify the local QEL daemon and configured identity, then retry");
  EXPECT_EQ(kRefreshedRecoveryText,
            "the native QEL session was refreshed after a transient failure; retry this send once. The failed send "
            "was not replayed to avoid duplicate delivery");
}

TEST(ToolError, FromAnError) {
  // Adding a cause keeps the code, so `WaitTimeout` still maps to the uncertain text and is not
  // counted as daemon-unavailable.
  const QelError error = with_cause(QelError::make(QelErrorCode::WaitTimeout, "slow"), "because");
  const ToolErrorData data = tool_error_from(error);
  EXPECT_EQ(data.code, "QEL_WAIT_TIMEOUT");
  EXPECT_EQ(data.message, error.message);
  EXPECT_EQ(data.recovery, kUncertainRecoveryText);
  EXPECT_FALSE(is_daemon_unavailable(data));
  EXPECT_TRUE(is_daemon_unavailable(tool_error_from(unavailable("x"))));
}

// A fault inside a tool-style call (a C++ exception) comes back as the
// call's failure, as every other failure does; a forced unwind (the thread
// being ended) is no fault and passes on.
TEST(ToolError, AnInternalFaultIsTheCallsFailure) {
  // A `std::exception` yields its `what()` text, while any other thrown value yields a fixed text.
  // Both become `InternalError` with the verify recovery text and no observability.
  const std::pair<std::function<RecoveredCall<int>()>, std::string> faults[] = {
      {[]() -> RecoveredCall<int> { throw std::runtime_error("broken invariant"); }, "broken invariant"},
      {[]() -> RecoveredCall<int> { throw 42; }, "unexpected native exception"},
  };
  for (const auto& [call, text] : faults) {
    const RecoveredCall<int> returned = call_with_faults_returned<int>(call);
    ASSERT_FALSE(returned.result.ok()) << text;
    EXPECT_EQ(returned.result.error().message, message_with_recovery(QelErrorCode::InternalError, text));
    const ToolErrorData data = tool_error_after(returned);
    EXPECT_EQ(data.code, "QEL_INTERNAL_ERROR");
    EXPECT_EQ(data.recovery, kVerifyRecoveryText);
    EXPECT_FALSE(data.observability);
  }
  // A call that returns normally passes through unchanged.
  const RecoveredCall<int> fine = call_with_faults_returned<int>(
      [] { return RecoveredCall<int>{7, false, RecoveryStrategy::RefreshOnly, std::nullopt, {}}; });
  ASSERT_TRUE(fine.result.ok());
  EXPECT_EQ(*fine.result, 7);

  bool unwound = false;
  bool returned = false;
  // `pthread_exit` ends the thread, so it runs on its own thread. The guard's destructor running
  // shows the stack was unwound, and `returned` staying false shows the forced unwind was not
  // caught and turned into a result.
  std::thread([&] {
    struct Unwound {
      bool& flag;
      ~Unwound() { flag = true; }
    } mark{unwound};
    (void)call_with_faults_returned<int>([]() -> RecoveredCall<int> { pthread_exit(nullptr); });
    returned = true;
  }).join();
  EXPECT_TRUE(unwound);
  EXPECT_FALSE(returned);
}

}  // namespace
}  // namespace qel::session
