#include "session/fallback_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/error.hpp"
#include "platform/clock.hpp"
#include "platform/directory.hpp"
#include "platform/fork.hpp"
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

// The log holds what a session went through: private to its user.
constexpr mode_t kLogFileMode = 0600;

RadizObservability failed(FallbackWriteCode code) {
  return RadizObservability{std::string(fallback_write_code_text(code)), true};
}

// One lock per log path inside this process: the size check, the rotation
// and the append of a line happen under it, so two writers of one file cannot
// rotate a generation away twice.
platform::ForkSafeMutex& path_lock(const fs::path& path) {
  static platform::ForkSafeMutex registry_mutex;
  static std::map<std::string, std::unique_ptr<platform::ForkSafeMutex>> registry;
  std::error_code ec;
  fs::path key = fs::absolute(path, ec);
  if (ec) key = path;
  const std::lock_guard guard(registry_mutex);
  auto& slot = registry[key.lexically_normal().native()];
  if (!slot) slot = std::make_unique<platform::ForkSafeMutex>();
  return *slot;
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

FallbackWriteOutcome os_failure(int error) { return io_error_text({error, std::system_category()}); }

FallbackWriteOutcome not_a_regular_file() { return std::string("fallback log path is not a regular file"); }

// Cuts a line that was only partly written back off the end of the file, so
// the next line does not start in the middle of it; left alone when another
// writer has appended behind it meanwhile.
void cut_back(int fd, off_t line_start, std::size_t written) {
  struct stat info {};
  if (line_start >= 0 && ::fstat(fd, &info) == 0 &&
      info.st_size == line_start + static_cast<off_t>(written)) {
    [[maybe_unused]] const int cut = ::ftruncate(fd, line_start);
  }
}

// Appends the line on an O_APPEND descriptor: the whole line goes to one
// write(), which a regular file takes in one piece, so it lands whole at the
// end; the rest of a write cut short is written after it. The file is opened
// without blocking and has to be a regular file: a FIFO or a device at the path
// is refused, never waited on. A write cut short (file size limit, full disk)
// is a failure, and what it wrote is cut back off: a line is either whole in
// the file or not there.
FallbackWriteOutcome append_line(const fs::path& path, std::string_view line) {
  struct OpenFile {
    int fd = -1;
    ~OpenFile() {
      if (fd >= 0) ::close(fd);
    }
  } file;
  do {
    file.fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, kLogFileMode);
  } while (file.fd < 0 && errno == EINTR);
  if (file.fd < 0) return os_failure(errno);
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return os_failure(errno);
  if (!S_ISREG(info.st_mode)) return not_a_regular_file();
  std::size_t written = 0;
  off_t line_start = -1;
  while (written < line.size()) {
    const ssize_t n = ::write(file.fd, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      FallbackWriteOutcome failure =
          n < 0 ? os_failure(errno) : FallbackWriteOutcome(std::string("fallback log write made no progress"));
      if (written > 0) cut_back(file.fd, line_start, written);
      return failure;
    }
    if (written == 0) line_start = ::lseek(file.fd, 0, SEEK_CUR) - n;
    written += static_cast<std::size_t>(n);
  }
  if (::close(std::exchange(file.fd, -1)) != 0 && errno != EINTR) return os_failure(errno);
  return {};
}

FallbackWriteOutcome write_line(const fs::path& path, std::string_view line) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return std::string("fallback log path has no parent");
  if (const std::error_code ec = platform::create_private_directories(parent)) return io_error_text(ec);

  const std::lock_guard guard(path_lock(path));
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    const auto size = static_cast<std::uintmax_t>(st.st_size);
    if (size > 0 && size + line.size() > kFallbackRotateBytes) {
      QEL_TRY(rotate(path));
    }
  }
  return append_line(path, line);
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
