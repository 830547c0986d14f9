#pragma once
// Descriptions: one declaration per record or enumeration, from which the
// engine derives reading (object and array form, from text and from a
// BufferedValue), the compact writer and the debug form.
//
// ---- Declaring records ------------------------------------------------------
//
// A description is a constexpr function found next to the type (same namespace):
//
//   struct ListRow { std::optional<TaskId> task_id; TeamName team; std::uint32_t count = 0; };
//   constexpr auto describe_json(json::tag<ListRow>) {
//     return json::record<ListRow>("ListRow",
//         json::field("task_id", &ListRow::task_id),             // optional: absent or null is none
//         json::field("team", &ListRow::team).wire("teamName"),  // renamed on the wire
//         json::field("count", &ListRow::count).defaulted());    // absent: the member's initializer
//   }
//
// Reading a record: an object or an array of its wire fields in declared
// order. Object form: unknown keys are skipped (checked only for well-formed
// JSON, no nesting limit); a declared key given twice fails with "duplicate
// field `k`" before its value is read; after the closing brace the first
// missing required field in declared order fails with "missing field `k`".
// Array form: element i is wire field i; an array that ends early fails with
// "invalid length i, expected struct X with N elements" (i the first missing
// field's index) unless the remaining fields are defaulted; an element too
// many fails with "trailing characters". Any other value fails with
// "invalid type: <found>, expected struct X".
//
// Fields, in declared order (the order of the array form, of the writer and of
// the debug form):
//   field(name, &T::member)   required, unless the member is std::optional (then
//                             an absent key is none; in the array form its
//                             element must still be there, null for none)
//   .wire("key")              the JSON key when it differs from the name
//   .defaulted()              an absent key or a missing trailing array element
//                             keeps the member's default initializer; a present
//                             null still goes to the member's reader
//   .not_on_wire()            never read or written; shown in the debug form
//                             (its type needs only a debug form)
//   .null_when_absent()       an absent optional value is written as null
//                             (otherwise it is left out)
//   .omit_when_empty()        a member with empty() (a list, a map, a text) is
//                             left out when writing while it is empty
//   .omit_when_default()      left out when writing while it equals the member
//                             of a default-constructed record (a false flag, a
//                             zero count). Pair both with .defaulted() so that
//                             what is written reads back equal.
//   .unknown_keys()           the member (std::map<std::string, BufferedValue>)
//                             collects the keys no field names, last value
//                             winning, nested objects in key order; written
//                             back in key order at the field's place
//   .flatten()                the member is a record (also one that travels,
//                             see below) whose fields stand in this object
//                             beside the other fields. Reading: the keys of the
//                             other wire fields are read in place, every other
//                             member is buffered in document order (a
//                             repeated key kept twice, so that the inner record
//                             can refuse it); at the closing brace the missing
//                             fields are looked for first, then the inner record
//                             is read from the buffered members (its own rules
//                             and texts; the error stands after the closing
//                             brace). Writing: the inner record's members at the
//                             field's place. A record has at most one flattened
//                             member, never beside .unknown_keys() (the inner
//                             record may collect them), and is read from the
//                             object form only.
//   .codec<C>()               read/write/render this member with codec C
// The fields of struct variants (below) take the same options.
// Records:
//   .object_only()            refuses the array form
//   .on_wire(json::wire_form<W>(to_held, to_wire))
//                             the record travels in another form W (a record
//                             or any type with a codec): reading reads a W and
//                             turns it into the record by to_held, which returns
//                             the record, json::RuleResult<T> or any result with
//                             ok()/value()/error() (a rejection's whole text is
//                             the reader error, placed by the enclosing
//                             container); writing writes to_wire(record) as a W.
//                             json::wire_form<W>(to_held) alone writes the record by
//                             its own fields. Both are functions declared
//                             before the description. The record's fields still
//                             give its debug form, e.g. a checked row that
//                             travels as its wire row, or an address record that
//                             travels as one string:
//       json::record<ReplyTarget>("ReplyTarget", json::field("agent", &ReplyTarget::agent), ...)
//           .on_wire(json::wire_form<std::string>(&parse_reply_target, &format_reply_target))
//
// ---- Enumerations and wrappers ----------------------------------------------
//
// Enumerations (variant names in the debug form are the wire names with their
// words capitalised: "pending_ack" -> PendingAck; name(.., "X") / .named("X")
// give another):
//   json::unit_enum<E>("E", json::name(E::A, "a"), json::name(E::B, "b_c"))
//       an enum class read from "a" or {"a": null}, written "a", rendered A / BC.
//       .strict_unit(): from a buffered value only null is a unit value (by
//       default an empty object is one too).
//   json::tagged_enum("TaskOp", "op", &TaskOp::value, json::unit<Start>("start"),
//                     json::variant<Close>("close", json::field("outcome", &Close::outcome), ...))
//       a struct holding a std::variant of one type per variant; read from an
//       object with the tag key at any position (once) or an array whose first
//       element is the tag; the other members are buffered and the variant
//       reads its fields from them; written as an object with the tag first.
//       From a buffered value the tag may also be a variant index.
//   json::external_enum("Actor", &Actor::value, json::unit<Daemon>("daemon"),
//                       json::newtype<Member>("member", &Member::name), json::variant<X>(...))
//       "daemon", {"daemon": null}, {"member": "ann"}, {"x": {...}} or {"x": [...]}.
// Wrappers:
//   json::wrapper("SourceIndex", &SourceIndex::value)   the inner value on the wire, SourceIndex(3) in debug
//   json::checked<TeamName>("TeamName", &TeamName::parse, &TeamName::text)
//       reads the inner value (std::string for text; checked<T, Inner> names
//       another), then applies the value rule: parse(inner) returns RuleResult<T>
//       or any result with ok()/value()/error() (error() a text or an error
//       whose `message` is the text, e.g. qel::Result<T>). A rejection's whole
//       text, recovery line included, becomes the reader error; the record or
//       list holding the value gives it its position. The getter gives the
//       inner value for writing and for the debug form TeamName("text").
//       .debug_as(fn) replaces the debug form: void fn(std::string&, const T&).
//
// Record and variant members must be default-constructible (reading fills a
// default-constructed value).

#include <array>
#include <bitset>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "json/codec.hpp"
#include "json/debug.hpp"
#include "json/detail/indexed_list.hpp"

namespace qel::json {

// ---- fields ----------------------------------------------------------------

namespace detail {
// The codec of a field that never travels: only its debug form is used.
template <class Co>
struct OffWire {
  static constexpr bool off_wire = true;
  template <class... A>
  static bool read(A&&...) {
    return false;
  }
  template <class... A>
  static void write(A&&...) {}
  template <class M>
  static void debug(std::string& out, const M& v) {
    debug_with<Co>(out, v);
  }
};

// The codec of a flattened field: the inner record is read from the buffered
// members of the enclosing object and written as members of it.
template <class Co>
struct Flattened {
  static constexpr bool flattened = true;
  template <class M>
  static bool read(Reader&, M&) {  // never read in place
    return false;
  }
  template <class M>
  static bool read(const BufferedValue& v, M& out, Error& e) {
    return Co::read(v, out, e);
  }
  template <class M>
  static void write_members(std::string& out, const M& v, bool& first) {
    Co::write_members(out, v, first);
  }
  template <class M>
  static void debug(std::string& out, const M& v) {
    debug_with<Co>(out, v);
  }
};

template <class Co>
constexpr bool codec_on_wire() {
  if constexpr (requires { Co::off_wire; }) {
    return !Co::off_wire;
  } else {
    return true;
  }
}

template <class Co>
constexpr bool codec_flattened() {
  if constexpr (requires { Co::flattened; }) {
    return Co::flattened;
  } else {
    return false;
  }
}

// A codec that can stand for a flattened member of type M.
template <class Co, class M>
concept Flattenable = requires(const BufferedValue& v, M& m, Error& e, std::string& out, const M& c, bool& first) {
  { Co::read(v, m, e) } -> std::same_as<bool>;
  Co::write_members(out, c, first);
};

// When a field is left out of the written object.
enum class Omit : std::uint8_t { Never, WhenEmpty, WhenDefault };
}  // namespace detail

template <class C, class M, class Co = Codec<M>>
struct Field {
  using Class = C;
  using Member = M;
  using CodecType = Co;
  static constexpr bool on_wire = detail::codec_on_wire<Co>();
  static constexpr bool flattened = detail::codec_flattened<Co>();

  M C::*member;
  std::string_view name;
  std::string_view key;
  bool has_default = false;
  bool write_null = false;
  bool collects_unknown = false;
  detail::Omit omit = detail::Omit::Never;

  [[nodiscard]] constexpr Field wire(std::string_view k) const {
    Field f = *this;
    f.key = k;
    return f;
  }
  [[nodiscard]] constexpr Field defaulted() const {
    Field f = *this;
    f.has_default = true;
    return f;
  }
  [[nodiscard]] constexpr Field<C, M, detail::OffWire<Co>> not_on_wire() const {
    return with_codec<detail::OffWire<Co>>();
  }
  [[nodiscard]] constexpr Field null_when_absent() const {
    Field f = *this;
    f.write_null = true;
    return f;
  }
  [[nodiscard]] constexpr Field omit_when_empty() const
    requires requires(const M& m) {
      { m.empty() } -> std::convertible_to<bool>;
    }
  {
    Field f = *this;
    f.omit = detail::Omit::WhenEmpty;
    return f;
  }
  [[nodiscard]] constexpr Field omit_when_default() const
    requires(std::equality_comparable<M> && std::default_initializable<C>)
  {
    Field f = *this;
    f.omit = detail::Omit::WhenDefault;
    return f;
  }
  [[nodiscard]] constexpr Field unknown_keys() const
    requires std::is_same_v<M, std::map<std::string, BufferedValue>>
  {
    Field f = *this;
    f.collects_unknown = true;
    return f;
  }
  [[nodiscard]] constexpr Field<C, M, detail::Flattened<Co>> flatten() const
    requires(on_wire && !flattened && detail::Flattenable<Co, M>)
  {
    return with_codec<detail::Flattened<Co>>();
  }
  template <class C2>
  [[nodiscard]] constexpr auto codec() const {
    using Chosen = std::conditional_t<
        on_wire, std::conditional_t<flattened, detail::Flattened<C2>, C2>, detail::OffWire<C2>>;
    return with_codec<Chosen>();
  }

  // Read by key or by position (neither off the wire, nor flattened, nor collecting unknown keys).
  [[nodiscard]] constexpr bool keyed() const { return on_wire && !flattened && !collects_unknown; }
  [[nodiscard]] constexpr bool required() const {
    return keyed() && !has_default && !detail::codec_optional<Co>();
  }

 private:
  template <class Co2>
  [[nodiscard]] constexpr Field<C, M, Co2> with_codec() const {
    return {member, name, key, has_default, write_null, collects_unknown, omit};
  }
};

template <class C, class M>
[[nodiscard]] constexpr Field<C, M> field(std::string_view name, M C::*member) {
  return Field<C, M>{member, name, name};
}

// ---- descriptions ------------------------------------------------------------

// The form a record travels in (see .on_wire above). ToWire is std::nullptr_t
// when the record is written by its own fields.
template <class W, class ToHeld, class ToWire>
struct WireForm {
  using Wire = W;
  ToHeld to_held;
  ToWire to_wire;
};

template <class W, class ToHeld>
[[nodiscard]] constexpr WireForm<W, ToHeld, std::nullptr_t> wire_form(ToHeld to_held) {
  return {to_held, nullptr};
}

template <class W, class ToHeld, class ToWire>
[[nodiscard]] constexpr WireForm<W, ToHeld, ToWire> wire_form(ToHeld to_held, ToWire to_wire) {
  return {to_held, to_wire};
}

// A record description and the form the record travels in.
template <class Record, class V>
struct WireFormRecordDesc {
  Record record;
  V wire;
};

namespace detail {
template <class... F>
constexpr std::size_t flattened_count() {
  return (std::size_t{0} + ... + (F::flattened ? 1 : 0));
}
}  // namespace detail

template <class T, class... F>
struct RecordDesc {
  static_assert(detail::flattened_count<F...>() <= 1, "a record has at most one flattened member");
  std::string_view name;
  detail::IndexedList<F...> fields;
  bool only_object = false;
  [[nodiscard]] constexpr RecordDesc object_only() const {
    RecordDesc d = *this;
    d.only_object = true;
    return d;
  }
  template <class W, class ToHeld, class ToWire>
  [[nodiscard]] constexpr WireFormRecordDesc<RecordDesc, WireForm<W, ToHeld, ToWire>> on_wire(
      WireForm<W, ToHeld, ToWire> wire) const {
    return {*this, wire};
  }
};

template <class T, class... F>
[[nodiscard]] constexpr RecordDesc<T, F...> record(std::string_view name, F... fields) {
  return {name, detail::indexed_list(fields...)};
}

template <class E>
struct Name {
  E value;
  std::string_view wire;
  std::string_view debug;  // empty: derived from the wire name
};

template <class E>
[[nodiscard]] constexpr Name<E> name(E value, std::string_view wire, std::string_view debug = {}) {
  return {value, wire, debug};
}

template <class E, std::size_t N>
struct UnitEnumDesc {
  std::string_view name;
  std::array<Name<E>, N> names;
  bool strict = false;
  [[nodiscard]] constexpr UnitEnumDesc strict_unit() const {
    UnitEnumDesc d = *this;
    d.strict = true;
    return d;
  }
};

template <class E, class... N>
[[nodiscard]] constexpr UnitEnumDesc<E, sizeof...(N)> unit_enum(std::string_view name, N... names) {
  return {name, {names...}};
}

// The wire name of a value of an enumeration described by unit_enum ("send"
// for MailAction::Send); empty for a value not declared.
template <class E>
[[nodiscard]] constexpr std::string_view wire_name(E value) {
  for (const auto& entry : describe_json(tag<E>{}).names) {
    if (entry.value == value) return entry.wire;
  }
  return {};
}

// Variants of tagged and external enumerations. A is the alternative's type in
// the enumeration's std::variant.
template <class A>
struct UnitVariant {
  using Alt = A;
  std::string_view wire;
  std::string_view debug;
};

template <class A, class... F>
struct StructVariant {
  static_assert(detail::flattened_count<F...>() <= 1, "a variant has at most one flattened member");
  using Alt = A;
  std::string_view wire;
  std::string_view debug;
  detail::IndexedList<F...> fields;
  [[nodiscard]] constexpr StructVariant named(std::string_view d) const {
    StructVariant v = *this;
    v.debug = d;
    return v;
  }
};

template <class A, class M>
struct NewtypeVariant {
  using Alt = A;
  std::string_view wire;
  std::string_view debug;
  M A::*member;
  [[nodiscard]] constexpr NewtypeVariant named(std::string_view d) const {
    NewtypeVariant v = *this;
    v.debug = d;
    return v;
  }
};

template <class A>
[[nodiscard]] constexpr UnitVariant<A> unit(std::string_view wire, std::string_view debug = {}) {
  return {wire, debug};
}

template <class A, class... F>
[[nodiscard]] constexpr StructVariant<A, F...> variant(std::string_view wire, F... fields) {
  return {wire, {}, detail::indexed_list(fields...)};
}

template <class A, class M>
[[nodiscard]] constexpr NewtypeVariant<A, M> newtype(std::string_view wire, M A::*member) {
  return {wire, {}, member};
}

template <class T, class V, class... Vs>
struct TaggedEnumDesc {
  std::string_view name;
  std::string_view tag;
  V T::*value;
  detail::IndexedList<Vs...> variants;
};

template <class T, class V, class... Vs>
[[nodiscard]] constexpr TaggedEnumDesc<T, V, Vs...> tagged_enum(std::string_view name, std::string_view tag,
                                                                V T::*value, Vs... variants) {
  return {name, tag, value, detail::indexed_list(variants...)};
}

template <class T, class V, class... Vs>
struct ExternalEnumDesc {
  std::string_view name;
  V T::*value;
  detail::IndexedList<Vs...> variants;
  bool strict = false;
  [[nodiscard]] constexpr ExternalEnumDesc strict_unit() const {
    ExternalEnumDesc d = *this;
    d.strict = true;
    return d;
  }
};

template <class T, class V, class... Vs>
[[nodiscard]] constexpr ExternalEnumDesc<T, V, Vs...> external_enum(std::string_view name, V T::*value,
                                                                    Vs... variants) {
  return {name, value, detail::indexed_list(variants...)};
}

template <class T, class Inner, class Parse, class Get>
struct WrapperDesc {
  using Type = T;
  using InnerType = Inner;
  std::string_view name;
  Parse parse;  // member pointer (plain newtype) or value rule
  Get get;
  void (*debug_fn)(std::string&, const T&) = nullptr;
  [[nodiscard]] constexpr WrapperDesc debug_as(void (*fn)(std::string&, const T&)) const {
    WrapperDesc d = *this;
    d.debug_fn = fn;
    return d;
  }
};

// A plain wrapper (one public member), declared by its type name and member.
template <class T, class M>
[[nodiscard]] constexpr WrapperDesc<T, M, M T::*, M T::*> wrapper(std::string_view name, M T::*member) {
  return {name, member, member};
}

namespace detail {
template <class T, class Get>
using getter_result = std::remove_cvref_t<std::invoke_result_t<Get, const T&>>;
template <class G>
using inner_of = std::conditional_t<std::is_same_v<G, std::string_view> || std::is_same_v<G, const char*>,
                                    std::string, G>;
}  // namespace detail

template <class T, class Inner = void, class Parse, class Get>
[[nodiscard]] constexpr auto checked(std::string_view name, Parse parse, Get get) {
  using I = std::conditional_t<std::is_void_v<Inner>, detail::inner_of<detail::getter_result<T, Get>>, Inner>;
  return WrapperDesc<T, I, Parse, Get>{name, parse, get};
}

// The description of T, evaluated once at compile time.
template <class T>
inline constexpr auto description = describe_json(tag<T>{});

}  // namespace qel::json

#include "json/detail/described.hpp"
