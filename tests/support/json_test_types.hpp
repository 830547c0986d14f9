/*
 * Declares small test records and enumerations for the JSON engine. Each is paired with a
 * describe_json overload taking json::tag<T>, which builds its description from fields, variants
 * and rules. Checked types (Team, TaskId, MessageId) pair a parse function, which gives either the
 * value or an error text, with the member used when writing. Records nest these: holders put one
 * value inside a record, Envelope collects undeclared keys and is flattened into Classified and
 * Post, and Window, Range and Note are read through a separate wire form that free functions
 * convert.
 */
#pragma once
// Small records and enumerations declared on the JSON engine for its tests:
// shaped like the system's records (optional, defaulted, renamed and
// off-the-wire fields, value rules, unit / internally / externally tagged
// enumerations), but not the system's records themselves.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/record.hpp"

namespace jt {

namespace json = qel::json;

// A validated name: trimmed, not empty, no blank inside.
class Team {
 public:
  Team() = default;
  // Trims spaces, tabs, line feeds and carriage returns from both ends, then refuses an empty
  // result or one that still holds a space; a tab inside passes. Example: "  red " becomes "red",
  // while "red team" is refused. The message quotes the text as given, before trimming.
  static json::RuleResult<Team> parse(std::string text) {
    const auto first = text.find_first_not_of(" \t\n\r");
    const auto last = text.find_last_not_of(" \t\n\r");
    // When the text is all whitespace, first is npos and the empty string is taken instead of
    // calling substr with npos bounds.
    std::string trimmed = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    if (trimmed.empty() || trimmed.find(' ') != std::string::npos) {
      return std::string("invalid team name " + json::debug_string(text) +
                                         "\n  Recovery: fix it");
    }
    Team t;
    t.text_ = std::move(trimmed);
    return t;
  }
  [[nodiscard]] const std::string& text() const { return text_; }
  friend bool operator==(const Team&, const Team&) = default;

 private:
  std::string text_;
};
constexpr auto describe_json(json::tag<Team>) { return json::checked<Team>("Team", &Team::parse, &Team::text); }

// Trimmed, not blank; the rule's error mimics a system error with its recovery line.
struct TaskId {
  std::string value;
  // Only blank text is refused; inner spaces are kept. For " t1 \n", first is 1 and last is 2, so
  // substr(1, 2) gives "t1".
  static json::RuleResult<TaskId> parse(std::string text) {
    const auto first = text.find_first_not_of(" \t\n\r");
    if (first == std::string::npos) return std::string("task id must not be blank\n  Recovery: pass a task id");
    const auto last = text.find_last_not_of(" \t\n\r");
    return TaskId{text.substr(first, last - first + 1)};
  }
  friend bool operator==(const TaskId&, const TaskId&) = default;
};
constexpr auto describe_json(json::tag<TaskId>) { return json::checked<TaskId>("TaskId", &TaskId::parse, &TaskId::value); }

struct SourceIndex {
  std::uint64_t value = 0;
  friend bool operator==(const SourceIndex&, const SourceIndex&) = default;
};
constexpr auto describe_json(json::tag<SourceIndex>) { return json::wrapper("SourceIndex", &SourceIndex::value); }

struct Rec {
  std::uint32_t a = 0;
  std::optional<std::string> b;
  std::vector<std::uint32_t> c;
  Team team;
  SourceIndex index;
};
// Gathers one field of each kind: a required number, an optional text, a defaulted list, a field
// renamed on the wire to teamName, and a field marked not_on_wire.
constexpr auto describe_json(json::tag<Rec>) {
  return json::record<Rec>("Rec", json::field("a", &Rec::a), json::field("b", &Rec::b),
                           json::field("c", &Rec::c).defaulted(), json::field("team", &Rec::team).wire("teamName"),
                           json::field("index", &Rec::index).not_on_wire());
}

struct Small {
  std::uint8_t x = 0;
  std::optional<bool> y;
  friend bool operator==(const Small&, const Small&) = default;
};
constexpr auto describe_json(json::tag<Small>) {
  return json::record<Small>("Small", json::field("x", &Small::x), json::field("y", &Small::y).defaulted());
}

enum class CloseOutcome { Completed, Refused, Cancelled };
constexpr auto describe_json(json::tag<CloseOutcome>) {
  return json::unit_enum<CloseOutcome>("CloseOutcome", json::name(CloseOutcome::Completed, "completed"),
                                       json::name(CloseOutcome::Refused, "refused"),
                                       json::name(CloseOutcome::Cancelled, "cancelled"));
}

enum class ClosedOutcome { Cancelled, Reassigned };
constexpr auto describe_json(json::tag<ClosedOutcome>) {
  return json::unit_enum<ClosedOutcome>("ClosedOutcome", json::name(ClosedOutcome::Cancelled, "cancelled"),
                                        json::name(ClosedOutcome::Reassigned, "reassigned"));
}

enum class ThreadMode { AddDetails, Supersede };
constexpr auto describe_json(json::tag<ThreadMode>) {
  return json::unit_enum<ThreadMode>("ThreadMode", json::name(ThreadMode::AddDetails, "add-details"),
                                     json::name(ThreadMode::Supersede, "supersede"))
      .strict_unit();
}

struct Queued {
  std::uint32_t position = 0;
};
struct Ready {};
struct Reminder {
  std::uint32_t attempt = 0;
};
struct Started {};
struct Complete {
  CloseOutcome outcome = CloseOutcome::Completed;
};
struct Closed {
  ClosedOutcome outcome = ClosedOutcome::Cancelled;
};
struct TaskTransition {
  std::variant<Queued, Ready, Reminder, Started, Complete, Closed> value;
};
// The tag key is "transition", and the alternatives are listed in the same order as the
// std::variant's types, mixing units with alternatives that carry one field.
constexpr auto describe_json(json::tag<TaskTransition>) {
  return json::tagged_enum("TaskTransition", "transition", &TaskTransition::value,
                           json::variant<Queued>("queued", json::field("position", &Queued::position)),
                           json::unit<Ready>("ready"),
                           json::variant<Reminder>("reminder", json::field("attempt", &Reminder::attempt)),
                           json::unit<Started>("started"),
                           json::variant<Complete>("complete", json::field("outcome", &Complete::outcome)),
                           json::variant<Closed>("closed", json::field("outcome", &Closed::outcome)));
}

struct Start {};
struct Close {
  CloseOutcome outcome = CloseOutcome::Completed;
  std::optional<std::string> reason;
};
struct TaskOp {
  std::variant<Start, Close> value;
};
constexpr auto describe_json(json::tag<TaskOp>) {
  // Of close's two fields only outcome lacks .defaulted(), so outcome is the one close must carry.
  return json::tagged_enum("TaskOp", "op", &TaskOp::value, json::unit<Start>("start"),
                           json::variant<Close>("close", json::field("outcome", &Close::outcome),
                                                json::field("reason", &Close::reason).defaulted()));
}

struct Head {};
struct End {};
struct Before {
  TaskId task_id;
};
struct MoveTarget {
  std::variant<Head, End, Before> value;
};
constexpr auto describe_json(json::tag<MoveTarget>) {
  // before nests the checked TaskId, so a blank task_id meets TaskId's rule inside a tagged
  // variant.
  return json::tagged_enum("MoveTarget", "to", &MoveTarget::value, json::unit<Head>("head"), json::unit<End>("end"),
                           json::variant<Before>("before", json::field("task_id", &Before::task_id)));
}

// A message id rule: 26 characters of the ULID alphabet.
struct MessageId {
  std::string text;
  // Takes the text by value so an accepted id is moved into the result. It must be exactly 26
  // bytes, each an ASCII digit or upper-case letter, so a lower-case letter is an invalid
  // character. The length is checked first, so a short id with bad characters reports the length.
  static json::RuleResult<MessageId> parse(std::string s) {
    if (s.size() != 26) return std::string("invalid length");
    for (char c : s) {
      if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return std::string("invalid character");
    }
    return MessageId{std::move(s)};
  }
};
constexpr auto describe_json(json::tag<MessageId>) {
  return json::checked<MessageId>("MessageId", &MessageId::parse, &MessageId::text);
}

struct Sent {
  MessageId reply_message_id;
  std::string reply_target;
};
struct AckReplyDisposition {
  // A std::variant with a single alternative; the description still names it through the kind tag.
  std::variant<Sent> value;
};
constexpr auto describe_json(json::tag<AckReplyDisposition>) {
  return json::tagged_enum("AckReplyDisposition", "kind", &AckReplyDisposition::value,
                           json::variant<Sent>("sent", json::field("reply_message_id", &Sent::reply_message_id),
                                               json::field("reply_target", &Sent::reply_target)));
}

struct Daemon {};
struct Member {
  Team name;
};
struct Both {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
};
struct Actor {
  std::variant<Daemon, Member, Both> value;
};
// Unlike the tagged enumerations, no tag key is named here: daemon carries nothing, member wraps
// one Team through newtype, and both carries two fields.
constexpr auto describe_json(json::tag<Actor>) {
  return json::external_enum("Actor", &Actor::value, json::unit<Daemon>("daemon"),
                             json::newtype<Member>("member", &Member::name),
                             json::variant<Both>("both", json::field("a", &Both::a), json::field("b", &Both::b)));
}

// Holders: a value read as a field of a record, where the record places the errors.
struct HoldT {
  std::optional<TaskTransition> tt;
  std::optional<std::uint32_t> n;
};
constexpr auto describe_json(json::tag<HoldT>) {
  return json::record<HoldT>("HoldT", json::field("tt", &HoldT::tt), json::field("n", &HoldT::n));
}
struct HoldA {
  Actor a;
  std::optional<std::uint32_t> n;
};
constexpr auto describe_json(json::tag<HoldA>) {
  return json::record<HoldA>("HoldA", json::field("a", &HoldA::a), json::field("n", &HoldA::n));
}
struct HoldO {
  CloseOutcome o = CloseOutcome::Completed;
  std::optional<std::uint32_t> n;
};
constexpr auto describe_json(json::tag<HoldO>) {
  return json::record<HoldO>("HoldO", json::field("o", &HoldO::o), json::field("n", &HoldO::n));
}
struct HoldV {
  // A list of checked names, so one bad element meets Team's rule inside an array.
  std::vector<Team> v;
};
constexpr auto describe_json(json::tag<HoldV>) { return json::record<HoldV>("HoldV", json::field("v", &HoldV::v)); }

// A record that keeps the keys it does not declare.
struct Envelope {
  std::string from;
  std::optional<TaskId> task_id;
  std::optional<ThreadMode> thread_mode;
  // Receives the keys no other field declares, each kept as a buffered value; the std::map orders
  // them by key.
  std::map<std::string, json::BufferedValue> extra;
};
constexpr auto describe_json(json::tag<Envelope>) {
  return json::record<Envelope>("Envelope", json::field("from", &Envelope::from),
                                json::field("task_id", &Envelope::task_id).wire("taskId"),
                                json::field("thread_mode", &Envelope::thread_mode).wire("threadMode"),
                                json::field("extra", &Envelope::extra).unknown_keys())
      .object_only();
}

// A record whose envelope's fields stand beside its own: read in place, the
// rest buffered for the envelope; a required field after the flattened one.
struct Classified {
  SourceIndex index;
  CloseOutcome bucket = CloseOutcome::Completed;
  Envelope envelope;
  std::uint32_t n = 0;
  std::optional<std::string> note;
};
constexpr auto describe_json(json::tag<Classified>) {
  // index is marked not_on_wire, and envelope is flattened, so from, taskId, threadMode and the
  // unknown keys share one object with bucket, n and note.
  return json::record<Classified>("Classified", json::field("index", &Classified::index).not_on_wire(),
                                  json::field("bucket", &Classified::bucket),
                                  json::field("envelope", &Classified::envelope).flatten(),
                                  json::field("n", &Classified::n), json::field("note", &Classified::note));
}

// A checked record that travels in its wire form: an end before the start is
// refused with the rule's whole text; written back as the wire form.
struct WindowWire {
  std::uint32_t start = 0;
  std::optional<std::uint32_t> end;
};
constexpr auto describe_json(json::tag<WindowWire>) {
  return json::record<WindowWire>("WindowWire", json::field("start", &WindowWire::start),
                                  json::field("end", &WindowWire::end).defaulted());
}
struct Window {
  std::uint32_t start = 0;
  std::uint32_t length = 0;  // 0: open-ended
  friend bool operator==(const Window&, const Window&) = default;
};
// A missing end gives length 0, the open-ended mark. An end equal to start is refused as well,
// since length 0 would read back as open-ended. Example: start 5 with end 12 gives length 7.
inline json::RuleResult<Window> window_from_wire(WindowWire w) {
  if (!w.end) return Window{w.start, 0};
  if (*w.end <= w.start) return std::string("window ends before it starts\n  Recovery: fix it");
  return Window{w.start, *w.end - w.start};
}
// The inverse of window_from_wire: length 0 writes no end, otherwise end is start plus length, so
// {5, 7} writes end 12.
inline WindowWire window_to_wire(const Window& w) {
  if (w.length == 0) return {w.start, std::nullopt};
  return {w.start, w.start + w.length};
}
constexpr auto describe_json(json::tag<Window>) {
  return json::record<Window>("Window", json::field("start", &Window::start), json::field("length", &Window::length))
      .on_wire(json::wire_form<WindowWire>(&window_from_wire, &window_to_wire));
}

// A record that travels as one text "lo..hi"; its debug form is the record.
struct Range {
  std::uint32_t lo = 0;
  std::uint32_t hi = 0;
  friend bool operator==(const Range&, const Range&) = default;
};
// Splits at the first "..", and each side must be 1 to 9 ASCII digits. Nine digits top out at
// 999999999, below the uint32 limit, so out * 10 + digit cannot wrap. Example: "3..17" gives lo 3
// and hi 17, while "1..2..3" fails because "2..3" holds dots.
inline json::RuleResult<Range> parse_range(std::string_view text) {
  const auto dots = text.find("..");
  auto number = [](std::string_view digits, std::uint32_t& out) {
    if (digits.empty() || digits.size() > 9) return false;
    out = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      out = out * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return true;
  };
  Range r;
  if (dots == std::string_view::npos || !number(text.substr(0, dots), r.lo) || !number(text.substr(dots + 2), r.hi))
    return std::string("expected <lo>..<hi> range");
  return r;
}
// Writes the same lo..hi text without leading zeros, so a Range read from "03..17" writes back as
// "3..17".
inline std::string format_range(const Range& r) { return std::to_string(r.lo) + ".." + std::to_string(r.hi); }
constexpr auto describe_json(json::tag<Range>) {
  return json::record<Range>("Range", json::field("lo", &Range::lo), json::field("hi", &Range::hi))
      .on_wire(json::wire_form<std::string>(&parse_range, &format_range));
}

// A record completed after reading (a flag that, when absent, follows the
// text) and written by its own fields; flattened into a holder.
template <class Pin>
struct BasicNote {
  std::string text;
  Pin pinned{};
  friend bool operator==(const BasicNote&, const BasicNote&) = default;
};
using NoteWire = BasicNote<std::optional<bool>>;
using Note = BasicNote<bool>;
inline Note note_from_wire(NoteWire w) {
  // An explicit pinned wins; when it is absent, text starting with '!' pins the note. The empty
  // check comes first because front() on an empty string is undefined. Example: text "!call" with
  // no flag gives pinned true, empty text gives false.
  const bool pinned = w.pinned.value_or(!w.text.empty() && w.text.front() == '!');
  return Note{std::move(w.text), pinned};
}
template <class Pin>
constexpr auto describe_json(json::tag<BasicNote<Pin>>) {
  using N = BasicNote<Pin>;
  const auto fields = json::record<N>("Note", json::field("text", &N::text), json::field("pinned", &N::pinned));
  // Only the bool form reads through NoteWire, whose optional flag lets absence be seen; the
  // optional form is the plain record that wire form uses. Only a from function is given here, and
  // both forms share the name "Note".
  if constexpr (std::is_same_v<Pin, bool>) {
    return fields.on_wire(json::wire_form<NoteWire>(&note_from_wire));
  } else {
    return fields;
  }
}
struct Pinboard {
  std::string board;
  Note note;
};
constexpr auto describe_json(json::tag<Pinboard>) {
  // note is flattened, so its text and pinned keys sit beside board in one object.
  return json::record<Pinboard>("Pinboard", json::field("board", &Pinboard::board),
                                json::field("note", &Pinboard::note).flatten());
}

// A struct variant with a flattened envelope and a list left out when empty.
struct Post {
  Envelope envelope;
  std::vector<std::uint32_t> tags;
};
struct Drop {};
struct MailEvent {
  std::variant<Post, Drop> value;
};
constexpr auto describe_json(json::tag<MailEvent>) {
  // tags is defaulted and left out when empty, and the envelope's flattened fields share the
  // object with the kind key.
  return json::tagged_enum("MailEvent", "kind", &MailEvent::value,
                           json::variant<Post>("post", json::field("envelope", &Post::envelope).flatten(),
                                               json::field("tags", &Post::tags).defaulted().omit_when_empty()),
                           json::unit<Drop>("drop"));
}

// Fields left out when writing while empty or at their default.
struct Sparse {
  std::vector<std::uint32_t> list;
  std::map<std::string, std::uint32_t> counts;
  std::string label;
  bool dry_run = false;
  std::uint32_t tries = 3;
  std::vector<std::uint32_t> always;
  friend bool operator==(const Sparse&, const Sparse&) = default;
};
// tries can be left out at its default of 3 and dry_run at false. always has .defaulted() but no
// omit option, so it is the one list here written even when empty.
constexpr auto describe_json(json::tag<Sparse>) {
  using S = Sparse;
  return json::record<S>("Sparse", json::field("list", &S::list).defaulted().omit_when_empty(),
                         json::field("counts", &S::counts).defaulted().omit_when_empty(),
                         json::field("label", &S::label).defaulted().omit_when_empty(),
                         json::field("dry_run", &S::dry_run).defaulted().omit_when_default(),
                         json::field("tries", &S::tries).defaulted().omit_when_default(),
                         json::field("always", &S::always).defaulted());
}

}  // namespace jt
