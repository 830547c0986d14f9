#pragma once
// Structured events and spans: a level, a target (the emitting module's path,
// e.g. "qel_radiz::runtime"), a message and ordered fields. Events go to the
// one installed sink; with no sink installed an event costs one atomic load
// and goes nowhere. Never touches the Python GIL.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qel::platform::events {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

[[nodiscard]] std::string_view level_name(Level level) noexcept;  // "TRACE" .. "ERROR"

struct Field {
  std::string name;
  std::string value;
  friend bool operator==(const Field&, const Field&) = default;
};

struct Event {
  Level level{};
  std::string target;
  std::string message;
  std::vector<Field> fields;
  std::string thread_name;  // full name of the emitting thread, "" if unnamed
};

struct SpanRecord {
  std::uint64_t id = 0;
  Level level{};
  std::string target;
  std::string name;
  std::vector<Field> fields;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void on_event(const Event& event) = 0;
  virtual void on_span_enter(const SpanRecord& span) = 0;
  virtual void on_span_exit(std::uint64_t span_id) = 0;
};

// Installs the process-wide sink (nullptr removes it). Returns the previous one.
std::shared_ptr<Sink> install_sink(std::shared_ptr<Sink> sink);

[[nodiscard]] bool enabled() noexcept;

// A field given by view: nothing is copied unless a sink is installed.
struct FieldRef {
  FieldRef(std::string_view n, std::string_view v) : name(n), text(v) {}
  FieldRef(std::string_view n, const char* v) : name(n), text(v) {}
  FieldRef(std::string_view n, const std::string& v) : name(n), text(v) {}
  FieldRef(std::string_view n, std::int64_t v) : name(n), kind(Kind::Signed), i(v) {}
  FieldRef(std::string_view n, std::uint64_t v) : name(n), kind(Kind::Unsigned), u(v) {}
  FieldRef(std::string_view n, int v) : name(n), kind(Kind::Signed), i(v) {}
  FieldRef(std::string_view n, unsigned v) : name(n), kind(Kind::Unsigned), u(v) {}
  FieldRef(std::string_view n, bool v) : name(n), kind(Kind::Bool), b(v) {}

  enum class Kind : std::uint8_t { Text, Signed, Unsigned, Bool };
  std::string_view name;
  Kind kind = Kind::Text;
  std::string_view text;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  bool b = false;

  [[nodiscard]] Field to_field() const;
};

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<FieldRef> fields = {});

// A span open for the life of this object.
class Span {
 public:
  Span(Level level, std::string_view target, std::string_view name, std::initializer_list<FieldRef> fields = {});
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
  [[nodiscard]] std::uint64_t id() const noexcept { return id_; }

 private:
  std::uint64_t id_ = 0;  // 0: no sink was installed when it opened
  std::shared_ptr<Sink> sink_;
};

// A sink that keeps everything in memory; for tests.
class CapturingSink final : public Sink {
 public:
  void on_event(const Event& event) override;
  void on_span_enter(const SpanRecord& span) override;
  void on_span_exit(std::uint64_t span_id) override;
  [[nodiscard]] std::vector<Event> events() const;
  [[nodiscard]] std::vector<SpanRecord> spans() const;
  [[nodiscard]] std::vector<std::uint64_t> closed_spans() const;

 private:
  struct State;
  std::shared_ptr<State> state_ = make_state();
  static std::shared_ptr<State> make_state();
};

}  // namespace qel::platform::events
