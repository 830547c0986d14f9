#pragma once
// The fallback JSONL log: a session records the steps of its recovery after a
// daemon call failed in a local file, through a writer thread fed by a bounded
// queue. Writing is best effort and bounded in time: an emit waits at most 2 s
// for its line to be written, and a failure only shows in the returned
// RadizObservability, never as an error.
//
// The log line: one compact JSON object per record, every value a string,
// keys origin ("radiz"), ts (wall-clock milliseconds since the Unix epoch),
// level ("warn"), code (the event code), then the caller's allowed fields in
// the caller's order; a line feed ends it. The live file is moved to "<path>.1"
// (and an older ".1" to ".2") before a line that would make it grow past
// 2,097,152 bytes. The size check, rotation and append of a line happen under
// an exclusive lock on the live file that every writer of the log takes, in
// this process or another (a writer waits for it 2 s at most, and the record
// fails after that): no generation is rotated away twice, and each line is
// handed whole to write() at the end of the file (a regular file takes it in
// one piece; the rest of a short write follows it), so lines of several
// writers or processes do not mix and no record reported written is lost.
//
// The file is created 0600 and the folders the writer makes 0700 (existing
// ones are left as they are). A path that is not a regular file (a FIFO, a
// device) fails the record at once, so the writer never blocks on it. A write
// cut short (file size limit, full disk) fails the record and is cut back off
// the end of the file: a line is whole in the file or not there.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/deadline_slot.hpp"
#include "platform/expected.hpp"

namespace qel::session {

inline constexpr std::size_t kFallbackQueueCapacity = 256;
inline constexpr std::uintmax_t kFallbackRotateBytes = 2'097'152;
inline constexpr std::chrono::seconds kFallbackEmitWait{2};
inline constexpr std::string_view kFallbackWriterThreadName = "qel-radiz-fallback-log";

enum class FallbackWriteCode : std::uint8_t {
#define QEL_FALLBACK_WRITE_CODE(name, text) name,
#include "session/fallback_write_codes.def"
#undef QEL_FALLBACK_WRITE_CODE
};

// "QEL_RADIZ_FALLBACK_QUEUE_FULL", "QEL_RADIZ_FALLBACK_WORKER_STOPPED",
// "QEL_RADIZ_FALLBACK_WRITE_FAILED".
[[nodiscard]] std::string_view fallback_write_code_text(FallbackWriteCode code) noexcept;

// What the emits of one recovery step report: no code and false after
// success; the first failure's code and true after a failure.
struct RadizObservability {
  std::optional<std::string> code;
  bool fallback_write_failed = false;
  friend bool operator==(const RadizObservability&, const RadizObservability&) = default;
};

// Folds one more emit into an accumulated value: a failed emit sets the flag
// and, when no code is held yet, its code; the first failure's code is kept.
void merge_fallback_outcome(RadizObservability& accumulated, const RadizObservability& next);

// A (key, value) pair of a fallback record.
using FallbackField = std::pair<std::string, std::string>;
// A caller's field whose value may be absent (an absent one is not written).
using OptionalFallbackField = std::pair<std::string_view, std::optional<std::string>>;

// The outcome of one write: success, or the failure's display text.
using FallbackWriteOutcome = Expected<void, std::string>;

// One record: ("code", event code) first, then the caller's allowed fields,
// and the reply side on which the writer returns the outcome of this write.
// A reply side dropped unanswered reads as a failed write.
struct FallbackLogRecord {
  std::vector<FallbackField> fields;
  platform::SlotSender<FallbackWriteOutcome> reply;
};

// Where the emitter waits for the outcome of its record's write.
using FallbackReply = platform::SlotReceiver<FallbackWriteOutcome>;

// A record of these fields and the waiting side of its reply.
[[nodiscard]] std::pair<FallbackLogRecord, FallbackReply> new_fallback_record(std::vector<FallbackField> fields);

namespace detail {
struct FallbackQueue;
}

// The sending side of the writer's queue. Copies share it; the writer thread
// ends once every copy is gone.
class FallbackLogWriter {
 public:
  enum class SendStatus : std::uint8_t { Queued, Full, Stopped };

  // Enqueues without waiting: Full when 256 records wait already, Stopped
  // when the writer thread is gone or never started, or is the parent's in a
  // child made by fork (the record is dropped).
  SendStatus try_send(FallbackLogRecord record) const;

  explicit FallbackLogWriter(std::shared_ptr<detail::FallbackQueue> queue);

 private:
  struct Sender;
  std::shared_ptr<Sender> sender_;
};

// The receiving side, held by the writer thread; dropping it makes every later
// send report Stopped and drops the records still queued.
class FallbackLogReceiver {
 public:
  explicit FallbackLogReceiver(std::shared_ptr<detail::FallbackQueue> queue) noexcept;
  FallbackLogReceiver(FallbackLogReceiver&&) noexcept = default;
  FallbackLogReceiver& operator=(FallbackLogReceiver&&) noexcept = delete;
  FallbackLogReceiver(const FallbackLogReceiver&) = delete;
  FallbackLogReceiver& operator=(const FallbackLogReceiver&) = delete;
  ~FallbackLogReceiver();

  // Waits for the next record; nothing once every sending side is gone and the
  // queue is empty.
  [[nodiscard]] std::optional<FallbackLogRecord> receive();

 private:
  std::shared_ptr<detail::FallbackQueue> queue_;
};

// Creates the queue and starts the detached writer thread
// "qel-radiz-fallback-log" on `path` (through the runtime's spawn seam). A
// thread that cannot start is ignored: every later emit then reports
// "QEL_RADIZ_FALLBACK_WORKER_STOPPED".
[[nodiscard]] FallbackLogWriter spawn_fallback_log_writer(std::filesystem::path path);

// The thread body: writes each record's line as it arrives and answers its
// reply side, until every sending side is gone.
void run_fallback_log_writer(const std::filesystem::path& path, FallbackLogReceiver receiver);

// The three emit forms; they behave alike and differ in how the fields come.
// Each keeps the fields whose value is present and whose key is allowed (a key
// "code", "ts", "level" or "origin" is never taken from a caller), enqueues
// the record and waits at most 2 s for its outcome.
[[nodiscard]] RadizObservability emit_recovery_result_record(const FallbackLogWriter& writer,
                                                             std::string_view event_code,
                                                             const std::array<OptionalFallbackField, 5>& fields);
[[nodiscard]] RadizObservability emit_recovery_attempt_record(const FallbackLogWriter& writer,
                                                              std::string_view event_code,
                                                              const std::array<OptionalFallbackField, 4>& fields);
[[nodiscard]] RadizObservability emit_daemon_unavailable_record(const FallbackLogWriter& writer,
                                                                std::string_view event_code,
                                                                std::vector<FallbackField> fields);

// The allow-list of caller keys (byte for byte): "action", "command",
// "outcome", "attempt", "strategy", "component", "elapsed_ms", "error_layer",
// "endpoint_kind", "failure_class", "correlation_id", "refresh_error_code".
// The fixed keys "ts", "level", "origin" and "code" are written by the log
// itself and refused here, so a line never repeats a key.
[[nodiscard]] bool is_fallback_field_allowed(std::string_view key) noexcept;

// Keeps the pairs whose key is allowed, in their order.
void retain_allowed_fallback_fields(std::vector<FallbackField>& fields);

// Appends `text` as the inside of a JSON string: tab, line feed and carriage
// return as \t \n \r; quote and backslash preceded by a backslash; every other
// character below U+0020 and U+007F..U+009F as \u00xx (lower-case hex); all
// else copied as UTF-8.
// This is not json::write_string: the log's lines escape DEL and the C1
// controls (U+007F..U+009F), which the writer copies raw, and write backspace
// and form feed as \u0008 and \u000c where the writer has \b and \f. A log
// line shows every control character as an escape, so a line read in a
// terminal or an editor never carries one.
void escape_json_string(std::string& out, std::string_view text);

// The whole log line of a record's fields at the wall-clock time `unix_millis`
// ("0" before the epoch), line feed included.
[[nodiscard]] std::string fallback_log_line(std::span<const FallbackField> fields, std::int64_t unix_millis);

namespace detail {
// A connected queue: its sending and its receiving side.
[[nodiscard]] std::pair<FallbackLogWriter, FallbackLogReceiver> make_fallback_channel();

// The emit wait of the three forms, with the wait given.
[[nodiscard]] RadizObservability emit_fallback_record(const FallbackLogWriter& writer, std::string_view event_code,
                                                      std::vector<FallbackField> fields,
                                                      std::chrono::milliseconds wait);
}  // namespace detail

}  // namespace qel::session
