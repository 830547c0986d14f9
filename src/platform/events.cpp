/*
 * Keeps one process-wide sink behind a mutex, with an atomic flag mirroring whether one is
 * installed, so emit and Span skip locking and all copying when none is. Both take a shared copy
 * of the sink under the lock and call it after the lock is released. A Span keeps its copy until
 * destruction, so its exit reaches the sink its entry did even after install_sink replaces it.
 * Field views become owned strings only once a sink is known. CapturingSink records under its own
 * mutex and hands out copies.
 */
#include "platform/events.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include "platform/fork.hpp"
#include "platform/thread.hpp"

namespace qel::platform::events {
namespace {

ForkSafeMutex g_sink_mutex;
std::shared_ptr<Sink> g_sink;
std::atomic<bool> g_enabled{false};
// Span ids start at 1 so that 0 can mean a span opened with no sink. A relaxed fetch_add makes
// each id unique but not ordered across threads.
std::atomic<std::uint64_t> g_next_span{1};

std::shared_ptr<Sink> current_sink() {
  // With the flag false the lock is never taken. A stale true only costs the lock, and the pointer
  // read there may still be null, which every caller checks.
  if (!g_enabled.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(g_sink_mutex);
  return g_sink;
}

std::vector<Field> to_fields(std::initializer_list<FieldRef> fields) {
  std::vector<Field> out;
  out.reserve(fields.size());
  for (const auto& f : fields) out.push_back(f.to_field());
  return out;
}

}  // namespace

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  // Reached only for a value outside the enumerators.
  return "ERROR";
}

std::shared_ptr<Sink> install_sink(std::shared_ptr<Sink> sink) {
  std::lock_guard lock(g_sink_mutex);
  // The flag and the pointer change under the same lock, so a reader that saw true and then locks
  // gets a pointer at least as new.
  g_enabled.store(sink != nullptr, std::memory_order_release);
  return std::exchange(g_sink, std::move(sink));
}

bool enabled() noexcept { return g_enabled.load(std::memory_order_relaxed); }

Field FieldRef::to_field() const {
  switch (kind) {
    case Kind::Text: return {std::string(name), std::string(text)};
    case Kind::Signed: return {std::string(name), std::to_string(i)};
    case Kind::Unsigned: return {std::string(name), std::to_string(u)};
    case Kind::Bool: return {std::string(name), b ? "true" : "false"};
  }
  // A kind outside the enumerators gives an empty value.
  return {std::string(name), {}};
}

void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<FieldRef> fields) {
  const auto sink = current_sink();
  if (!sink) return;
  // The sink runs with g_sink_mutex already released, so a sink that emits again does not wait on
  // a lock its own call holds.
  sink->on_event(Event{level, std::string(target), std::string(message), to_fields(fields), current_thread_name()});
}

Span::Span(Level level, std::string_view target, std::string_view name, std::initializer_list<FieldRef> fields)
    : sink_(current_sink()) {
  if (!sink_) return;
  // An id is drawn only when a sink exists; otherwise id_ stays 0.
  id_ = g_next_span.fetch_add(1, std::memory_order_relaxed);
  sink_->on_span_enter(SpanRecord{id_, level, std::string(target), std::string(name), to_fields(fields)});
}

Span::~Span() {
  // Exit goes to the sink captured at construction, even if another has been installed since.
  if (sink_) sink_->on_span_exit(id_);
}

struct CapturingSink::State {
  mutable std::mutex mutex;
  std::vector<Event> events;
  std::vector<SpanRecord> spans;
  std::vector<std::uint64_t> closed;
};

std::shared_ptr<CapturingSink::State> CapturingSink::make_state() { return std::make_shared<State>(); }

void CapturingSink::on_event(const Event& event) {
  std::lock_guard lock(state_->mutex);
  state_->events.push_back(event);
}

void CapturingSink::on_span_enter(const SpanRecord& span) {
  std::lock_guard lock(state_->mutex);
  state_->spans.push_back(span);
}

void CapturingSink::on_span_exit(std::uint64_t span_id) {
  std::lock_guard lock(state_->mutex);
  state_->closed.push_back(span_id);
}

std::vector<Event> CapturingSink::events() const {
  std::lock_guard lock(state_->mutex);
  // Returns a copy taken under the lock, so the caller can read it while other threads keep
  // recording.
  return state_->events;
}

std::vector<SpanRecord> CapturingSink::spans() const {
  std::lock_guard lock(state_->mutex);
  return state_->spans;
}

std::vector<std::uint64_t> CapturingSink::closed_spans() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

}  // namespace qel::platform::events
