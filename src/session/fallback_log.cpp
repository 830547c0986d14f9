#include "session/fallback_log.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/error.hpp"
#include "platform/clock.hpp"
#include "platform/directory.hpp"
#include "platform/files.hpp"
#include "platform/fork.hpp"
#include "radiz/capped_doubling.hpp"
#include "radiz/detail/runtime_hooks.hpp"

namespace qel::session {

namespace detail {
struct FallbackQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<FallbackLogRecord> records;
  bool senders_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 12> kAllowedCallerKeys = {
    "action",      "command",       "outcome",       "attempt",        "strategy",          "component",
    "elapsed_ms",  "error_layer",   "endpoint_kind", "failure_class",  "correlation_id",    "refresh_error_code"};

RadizObservability failed(FallbackWriteCode code) {
  return RadizObservability{std::string(fallback_write_code_text(code)), true};
}

fs::path generation_path(const fs::path& path, char number) {
  fs::path out = path;
  out += '.';
  out += number;
  return out;
}

// Moves ".1" to ".2" and the live file to ".1" (each when it exists).
FallbackWriteOutcome rotate(const fs::path& live) {
  const fs::path first = generation_path(live, '1');
  const fs::path second = generation_path(live, '2');
  std::error_code ec;
  if (fs::exists(first, ec)) {
    fs::remove(second, ec);
    fs::rename(first, second, ec);
    if (ec) return io_error_text(ec);
  }
  if (fs::exists(live, ec)) {
    fs::remove(first, ec);
    fs::rename(live, first, ec);
    if (ec) return io_error_text(ec);
  }
  return {};
}

// How long a writer pauses before it tries the live file's lock again: from
// 100 us, doubling up to 10 ms, so a lock held for one line is had again soon
// and one held long is not tried in a busy loop.
constexpr std::chrono::microseconds kFirstLockPause{100};
constexpr std::chrono::milliseconds kLockPauseCeiling{10};

std::string failure_text(const platform::LockedAppendFile::Error& error) {
  switch (error.kind) {
    case platform::LockedAppendFile::Failure::NotRegular: return "fallback log path is not a regular file";
    case platform::LockedAppendFile::Failure::NoProgress: return "fallback log write made no progress";
    case platform::LockedAppendFile::Failure::Busy: return "timed out waiting for the fallback log lock";
    case platform::LockedAppendFile::Failure::Io: break;
  }
  return io_error_text(error.os_error);
}

// The live file under its lock. While another writer (of this process or
// another) holds it, or has just moved it away, it is tried again after a
// pause, until the deadline.
Expected<platform::LockedAppendFile, std::string> open_live_file(const fs::path& path,
                                                                 platform::MonotonicInstant deadline) {
  std::chrono::nanoseconds pause = kFirstLockPause;
  for (;;) {
    auto opened = platform::LockedAppendFile::try_open(path);
    if (opened.ok()) return std::move(opened).value();
    const auto now = platform::monotonic_now();
    if (opened.error().kind != platform::LockedAppendFile::Failure::Busy || now >= deadline) {
      return failure_text(opened.error());
    }
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(pause, deadline - now));
    pause = radiz::doubled_up_to(pause, kLockPauseCeiling);
  }
}

FallbackWriteOutcome append_and_close(platform::LockedAppendFile& file, std::string_view line) {
  if (auto appended = file.append(line); !appended.ok()) return failure_text(appended.error());
  if (auto closed = file.close(); !closed.ok()) return failure_text(closed.error());
  return {};
}

// The size check, the rotation and the append of one line happen while this
// writer holds the live file's lock, which every writer of the log takes, in
// this process or another: no two rotate at once, and each line goes whole to
// the end of the file that is live while it is written. The wait for the lock
// is bounded like an emit's wait for its answer.
FallbackWriteOutcome write_line(const fs::path& path, std::string_view line) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return std::string("fallback log path has no parent");
  if (const std::error_code ec = platform::create_private_directories(parent)) return io_error_text(ec);

  const platform::MonotonicInstant deadline = platform::monotonic_now() + kFallbackEmitWait;
  {
    QEL_ASSIGN_OR_RETURN(platform::LockedAppendFile live, open_live_file(path, deadline));
    const std::optional<std::uintmax_t> size = live.size();
    if (!size || *size == 0 || *size + line.size() <= kFallbackRotateBytes) return append_and_close(live, line);
    QEL_TRY(rotate(path));
  }
  // The file moved to ".1" is let go; the line starts the new live file,
  // under its lock (another writer may have made it, and written to it, first).
  QEL_ASSIGN_OR_RETURN(platform::LockedAppendFile fresh, open_live_file(path, deadline));
  return append_and_close(fresh, line);
}

void append_json_pair(std::string& line, std::string_view key, std::string_view value) {
  if (line.size() > 1) line += ',';
  line += '"';
  escape_json_string(line, key);
  line += "\":\"";
  escape_json_string(line, value);
  line += '"';
}

template <std::size_t N>
std::vector<FallbackField> present_fields(const std::array<OptionalFallbackField, N>& fields) {
  std::vector<FallbackField> out;
  out.reserve(N);
  for (const auto& [key, value] : fields) {
    if (value) out.emplace_back(std::string(key), *value);
  }
  return out;
}

}  // namespace

std::string_view fallback_write_code_text(FallbackWriteCode code) noexcept {
  switch (code) {
#define QEL_FALLBACK_WRITE_CODE(name, text) \
  case FallbackWriteCode::name:             \
    return text;
#include "session/fallback_write_codes.def"
#undef QEL_FALLBACK_WRITE_CODE
  }
  return {};
}

void merge_fallback_outcome(RadizObservability& accumulated, const RadizObservability& next) {
  if (!next.fallback_write_failed) return;
  accumulated.fallback_write_failed = true;
  if (!accumulated.code) accumulated.code = next.code;
}

bool is_fallback_field_allowed(std::string_view key) noexcept {
  return std::find(kAllowedCallerKeys.begin(), kAllowedCallerKeys.end(), key) != kAllowedCallerKeys.end();
}

void retain_allowed_fallback_fields(std::vector<FallbackField>& fields) {
  std::erase_if(fields, [](const FallbackField& field) { return !is_fallback_field_allowed(field.first); });
}

void escape_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto escape_unit = [&out](unsigned code) {
    out += "\\u00";
    out += kHex[(code >> 4) & 0xF];
    out += kHex[code & 0xF];
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      escape_unit(byte);
    } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F, two bytes in UTF-8.
      escape_unit(static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(byte);
    }
  }
}

std::string fallback_log_line(std::span<const FallbackField> fields, std::int64_t unix_millis) {
  std::string line = "{";
  append_json_pair(line, "origin", "radiz");
  append_json_pair(line, "ts", std::to_string(std::max<std::int64_t>(unix_millis, 0)));
  append_json_pair(line, "level", "warn");
  for (const auto& [key, value] : fields) append_json_pair(line, key, value);
  line += "}\n";
  return line;
}

// In a child made by fork the queue is the parent's: its writer thread does
// not exist there, and its lock and wake-up may be held for good, so it is
// never touched (a send reports Stopped).
struct FallbackLogWriter::Sender {
  explicit Sender(std::shared_ptr<detail::FallbackQueue> q) : queue(std::move(q)) {}
  ~Sender() {
    if (made.inherited()) return;
    {
      const std::lock_guard guard(queue->mutex);
      queue->senders_gone = true;
    }
    queue->ready.notify_all();
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  std::shared_ptr<detail::FallbackQueue> queue;
  platform::ProcessStamp made;
};

FallbackLogWriter::FallbackLogWriter(std::shared_ptr<detail::FallbackQueue> queue)
    : sender_(std::make_shared<Sender>(std::move(queue))) {}

FallbackLogWriter::SendStatus FallbackLogWriter::try_send(FallbackLogRecord record) const {
  if (sender_->made.inherited()) return SendStatus::Stopped;
  auto& queue = *sender_->queue;
  {
    const std::lock_guard guard(queue.mutex);
    if (queue.receiver_gone) return SendStatus::Stopped;
    if (queue.records.size() >= kFallbackQueueCapacity) return SendStatus::Full;
    queue.records.push_back(std::move(record));
  }
  queue.ready.notify_one();
  return SendStatus::Queued;
}

FallbackLogReceiver::FallbackLogReceiver(std::shared_ptr<detail::FallbackQueue> queue) noexcept
    : queue_(std::move(queue)) {}

FallbackLogReceiver::~FallbackLogReceiver() {
  if (!queue_) return;
  std::deque<FallbackLogRecord> dropped;  // their reply sides close outside the lock
  const std::lock_guard guard(queue_->mutex);
  queue_->receiver_gone = true;
  dropped.swap(queue_->records);
}

std::optional<FallbackLogRecord> FallbackLogReceiver::receive() {
  std::unique_lock lock(queue_->mutex);
  queue_->ready.wait(lock, [this] { return !queue_->records.empty() || queue_->senders_gone; });
  if (queue_->records.empty()) return std::nullopt;
  FallbackLogRecord record = std::move(queue_->records.front());
  queue_->records.pop_front();
  return record;
}

void run_fallback_log_writer(const fs::path& path, FallbackLogReceiver receiver) {
  while (auto record = receiver.receive()) {
    const std::string line = fallback_log_line(record->fields, platform::wall_now_unix_millis());
    // The emitter may have stopped waiting; the outcome then goes nowhere.
    record->reply.put(write_line(path, line));
  }
}

std::pair<FallbackLogWriter, FallbackLogReceiver> detail::make_fallback_channel() {
  auto queue = std::make_shared<detail::FallbackQueue>();
  return {FallbackLogWriter(queue), FallbackLogReceiver(queue)};
}

FallbackLogWriter spawn_fallback_log_writer(fs::path path) {
  auto [writer, receiving] = detail::make_fallback_channel();
  auto receiver = std::make_shared<FallbackLogReceiver>(std::move(receiving));
  auto thread = radiz::detail::spawn_thread(std::string(kFallbackWriterThreadName),
                                     [path = std::move(path), receiver]() mutable {
                                       run_fallback_log_writer(path, std::move(*receiver));
                                     });
  // Without a writer thread the receiving side went with the body that never ran.
  if (thread.ok()) thread->detach();
  return writer;
}

std::pair<FallbackLogRecord, FallbackReply> new_fallback_record(std::vector<FallbackField> fields) {
  auto [sender, reply] = platform::make_deadline_slot<FallbackWriteOutcome>();
  return {FallbackLogRecord{std::move(fields), std::move(sender)}, std::move(reply)};
}

RadizObservability detail::emit_fallback_record(const FallbackLogWriter& writer, std::string_view event_code,
                                                std::vector<FallbackField> fields, std::chrono::milliseconds wait) {
  retain_allowed_fallback_fields(fields);
  std::vector<FallbackField> record_fields;
  record_fields.reserve(fields.size() + 1);
  record_fields.emplace_back("code", std::string(event_code));
  std::move(fields.begin(), fields.end(), std::back_inserter(record_fields));
  auto [record, reply] = new_fallback_record(std::move(record_fields));
  switch (writer.try_send(std::move(record))) {
    case FallbackLogWriter::SendStatus::Full: return failed(FallbackWriteCode::QueueFull);
    case FallbackLogWriter::SendStatus::Stopped: return failed(FallbackWriteCode::WorkerStopped);
    case FallbackLogWriter::SendStatus::Queued: break;
  }
  // A wait that passed, or a reply side dropped unanswered, is a failed write.
  const Expected<FallbackWriteOutcome, platform::SlotMiss> outcome = reply.wait_for(wait);
  if (!outcome.ok() || !outcome->ok()) return failed(FallbackWriteCode::WriteFailed);
  return {};
}

RadizObservability emit_recovery_result_record(const FallbackLogWriter& writer, std::string_view event_code,
                                               const std::array<OptionalFallbackField, 5>& fields) {
  return detail::emit_fallback_record(writer, event_code, present_fields(fields), kFallbackEmitWait);
}

RadizObservability emit_recovery_attempt_record(const FallbackLogWriter& writer, std::string_view event_code,
                                                const std::array<OptionalFallbackField, 4>& fields) {
  return detail::emit_fallback_record(writer, event_code, present_fields(fields), kFallbackEmitWait);
}

RadizObservability emit_daemon_unavailable_record(const FallbackLogWriter& writer, std::string_view event_code,
                                                  std::vector<FallbackField> fields) {
  return detail::emit_fallback_record(writer, event_code, std::move(fields), kFallbackEmitWait);
}

}  // namespace qel::session
