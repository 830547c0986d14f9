#pragma once
// Typed reading, writing and debug forms.
//
// Entry points (T is any type with a codec):
//   from_json<T>(text)        the whole document as a T; only blanks may follow it
//   from_value<T>(buffered)   a T from a BufferedValue (errors carry no position)
//   to_json(value)            compact JSON text
//   debug_string(value)       the one-line debug form
//   read(reader, out), read(buffered, out, error), write_json(out, value), debug(out, value)
//                             the same pieces, for hand-written readers and writers
//
// Codec<T> says how a T is read, written and rendered. Built in: bool, the
// fixed-width integers (expected as "u8".."u64", "i8".."i64"; a negative or
// too large integer is an invalid value, a fraction or exponent an invalid
// type), double ("f64"), std::string ("a string"), std::filesystem::path (a
// UTF-8 string, "path string"), std::optional<T>, std::vector<T> ("a
// sequence"), std::map<std::string, V> ("a map") and BufferedValue.
//
// std::optional<T> is the optional-field rule of every record: a JSON null is
// none and any other value is read by T's codec; "n" must begin the literal
// null ("expected ident" otherwise); in a record an absent key is none too.
//
// A type of the system gets its codec from a description (record.hpp), or by
// specializing Codec:
//
//   template <> struct qel::json::Codec<MyType> {
//     static bool read(Reader& r, MyType& out);                         // from text
//     static bool read(const BufferedValue& v, MyType& out, Error& e);  // from a buffered value
//     static void write(std::string& out, const MyType& v);
//     static void debug(std::string& out, const MyType& v);
//   };
//
// Only the members that are used need to exist. A read that fails returns
// false with the error in the reader (r.fail / r.fail_here / r.invalid_type)
// or in `e`. A type may also give only its debug form by a function found
// next to it: `void json_debug(std::string& out, const MyType& v);`.

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/debug.hpp"
#include "json/error.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace qel::json {

template <class T>
struct Codec;

// The argument by which a type's description is found: a function
// `constexpr auto describe_json(qel::json::tag<T>)` declared next to T.
template <class T>
struct tag {
  using type = T;
};

template <class T>
concept Described = requires { describe_json(tag<T>{}); };

// The result of a value rule: the checked value, or the whole text of the
// rule's error (recovery line included), which becomes the reader error.
// Any type with ok(), value() and error() (a text, or an error whose
// `message` is the text) may be returned by a rule instead.
template <class T>
using RuleResult = Expected<T, std::string>;

// Takes the value of a parse result into `out`, or its error's text into
// `error` (false): the step between a type's own text parser and a codec's
// read, which turns `error` into the reader's error.
template <class T, class Parsed>
[[nodiscard]] bool take_parsed(Parsed parsed, T& out, std::string& error) {
  if (!parsed.ok()) {
    error = parsed.error().text();
    return false;
  }
  out = std::move(*parsed);
  return true;
}

namespace detail {

inline bool fail(Error& e, std::string text) {
  e = Error{std::move(text), std::nullopt};
  return false;
}

template <class M>
void debug_of(std::string& out, const M& v) {
  if constexpr (requires { json_debug(out, v); }) {
    json_debug(out, v);
  } else {
    Codec<M>::debug(out, v);
  }
}

// Codec `Co` of a field of type M: the type's own codec defers to json_debug.
template <class Co, class M>
void debug_with(std::string& out, const M& v) {
  if constexpr (std::is_same_v<Co, Codec<M>>) {
    debug_of(out, v);
  } else {
    Co::debug(out, v);
  }
}

template <class Co>
constexpr bool codec_optional() {
  if constexpr (requires { Co::optional; }) {
    return Co::optional;
  } else {
    return false;
  }
}

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                  !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
                  !std::same_as<T, char32_t>;

template <class T>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

// Checks a number against T's range: the invalid-value or invalid-type text, or empty.
template <class T>
std::string integer_from(const Number& n, T& out) {
  constexpr std::string_view name = integer_name<T>();
  switch (n.kind) {
    case Number::Kind::Unsigned:
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return invalid_value(Found::of_unsigned(n.u), name);
      out = static_cast<T>(n.u);
      return {};
    case Number::Kind::Signed:
      if constexpr (std::is_signed_v<T>) {
        if (n.i >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
          out = static_cast<T>(n.i);
          return {};
        }
      }
      return invalid_value(Found::of_signed(n.i), name);
    case Number::Kind::Float: break;
  }
  return invalid_type(Found::of_float(n.f), name);
}

}  // namespace detail

// ---- built-in codecs -------------------------------------------------------

template <>
struct Codec<bool> {
  static bool read(Reader& r, bool& out) { return r.read_bool(out); }
  static bool read(const BufferedValue& v, bool& out, Error& e) {
    if (v.kind() != BufferedValue::Kind::Bool) return detail::fail(e, invalid_type(found_of(v), "a boolean"));
    out = v.as_bool();
    return true;
  }
  static void write(std::string& out, bool v) { write_bool(out, v); }
  static void debug(std::string& out, bool v) { debug_bool(out, v); }
};

template <detail::Integer T>
struct Codec<T> {
  static bool read(Reader& r, T& out) {
    Number n;
    if (!r.read_number(n, detail::integer_name<T>())) return false;
    std::string error = detail::integer_from(n, out);
    return error.empty() || r.fail_here(std::move(error));
  }
  static bool read(const BufferedValue& v, T& out, Error& e) {
    Number n;
    switch (v.kind()) {
      case BufferedValue::Kind::Unsigned: n = Number{Number::Kind::Unsigned, v.as_unsigned(), 0, 0}; break;
      case BufferedValue::Kind::Signed: n = Number{Number::Kind::Signed, 0, v.as_signed(), 0}; break;
      case BufferedValue::Kind::Float: n = Number{Number::Kind::Float, 0, 0, v.as_float()}; break;
      default: return detail::fail(e, invalid_type(found_of(v), detail::integer_name<T>()));
    }
    std::string error = detail::integer_from(n, out);
    return error.empty() || detail::fail(e, std::move(error));
  }
  static void write(std::string& out, T v) {
    if constexpr (std::is_signed_v<T>) {
      write_signed(out, v);
    } else {
      write_unsigned(out, v);
    }
  }
  static void debug(std::string& out, T v) { write(out, v); }
};

template <>
struct Codec<double> {
  static double of(const Number& n) {
    switch (n.kind) {
      case Number::Kind::Unsigned: return static_cast<double>(n.u);
      case Number::Kind::Signed: return static_cast<double>(n.i);
      case Number::Kind::Float: break;
    }
    return n.f;
  }
  static bool read(Reader& r, double& out) {
    Number n;
    if (!r.read_number(n, "f64")) return false;
    out = of(n);
    return true;
  }
  static bool read(const BufferedValue& v, double& out, Error& e) {
    switch (v.kind()) {
      case BufferedValue::Kind::Unsigned: out = static_cast<double>(v.as_unsigned()); return true;
      case BufferedValue::Kind::Signed: out = static_cast<double>(v.as_signed()); return true;
      case BufferedValue::Kind::Float: out = v.as_float(); return true;
      default: return detail::fail(e, invalid_type(found_of(v), "f64"));
    }
  }
  static void write(std::string& out, double v) { write_float(out, v); }
  static void debug(std::string& out, double v) { debug_float(out, v); }
};

template <>
struct Codec<std::string> {
  static bool read(Reader& r, std::string& out) {
    std::string_view s;
    if (!r.read_string(s)) return false;
    out.assign(s);
    return true;
  }
  static bool read(const BufferedValue& v, std::string& out, Error& e) {
    if (v.kind() != BufferedValue::Kind::String) return detail::fail(e, invalid_type(found_of(v), "a string"));
    out = v.as_string();
    return true;
  }
  static void write(std::string& out, const std::string& v) { write_string(out, v); }
  static void debug(std::string& out, const std::string& v) { debug_text(out, v); }
};

// A file-system path: the string as it is, nothing normalised or checked.
template <>
struct Codec<std::filesystem::path> {
  static std::filesystem::path of(std::string_view utf8) {
    return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
  }
  static std::string text(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
  }
  static bool read(Reader& r, std::filesystem::path& out) {
    std::string_view s;
    if (!r.read_string(s, "path string")) return false;
    out = of(s);
    return true;
  }
  static bool read(const BufferedValue& v, std::filesystem::path& out, Error& e) {
    if (v.kind() != BufferedValue::Kind::String) return detail::fail(e, invalid_type(found_of(v), "path string"));
    out = of(v.as_string());
    return true;
  }
  static void write(std::string& out, const std::filesystem::path& v) { write_string(out, text(v)); }
  static void debug(std::string& out, const std::filesystem::path& v) { debug_text(out, text(v)); }
};

template <>
struct Codec<BufferedValue> {
  static bool read(Reader& r, BufferedValue& out) { return read_value(r, out); }
  static bool read(const BufferedValue& v, BufferedValue& out, Error&) {
    out = v;
    return true;
  }
  static void write(std::string& out, const BufferedValue& v) { write_value(out, v); }
  static void debug(std::string& out, const BufferedValue& v) { debug_value(out, v); }
};

namespace detail {

// The optional-field rule for O, a holder of at most one T (std::optional<T>
// and holders shaped like it): null (or, in a record, an absent key) is none;
// any other value is read as T.
template <class O, class T>
struct OptionalCodec {
  static constexpr bool optional = true;
  static bool is_absent(const O& v) { return !v.has_value(); }
  static bool read(Reader& r, O& out) {
    if (r.peek() == 'n') {
      out.reset();
      return r.read_null("unit");
    }
    return Codec<T>::read(r, out.emplace());
  }
  static bool read(const BufferedValue& v, O& out, Error& e) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    return Codec<T>::read(v, out.emplace(), e);
  }
  static void write(std::string& out, const O& v) {
    if (v) {
      Codec<T>::write(out, *v);
    } else {
      write_null(out);
    }
  }
  static void debug(std::string& out, const O& v) {
    if (!v) {
      out += "None";
      return;
    }
    out += "Some(";
    debug_of(out, *v);
    out += ')';
  }
};

}  // namespace detail

template <class T>
struct Codec<std::optional<T>> : detail::OptionalCodec<std::optional<T>, T> {};

namespace detail {

// A long array is sized once from what its first elements took of the text:
// at kSizingElements elements the list reserves room for as many more as the
// rest of the text would hold at that rate, so a large list is not moved
// (and its memory given back and faulted in again) at every doubling. The
// room is bounded by four times the bytes left, and given back at the end when
// the guess was more than twice what came (an array followed by other data).
inline constexpr std::size_t kSizingElements = 64;

template <class T>
void reserve_from_rate(std::vector<T>& out, std::size_t used_bytes, std::size_t remaining_bytes) {
  const std::size_t per_element = used_bytes / out.size() + 1;
  const std::size_t guess = out.size() + remaining_bytes / per_element;
  const std::size_t bound = out.size() + 4 * remaining_bytes / sizeof(T);
  out.reserve(guess < bound ? guess : bound);
}

template <class T>
void give_back_unused_room(std::vector<T>& out) {
  if (out.size() >= kSizingElements && out.capacity() > 2 * out.size()) out.shrink_to_fit();
}

}  // namespace detail

// A JSON array, read element by element; the first failing element fails the list.
template <class T>
struct Codec<std::vector<T>> {
  static bool read(Reader& r, std::vector<T>& out) {
    const int c = r.peek();
    if (c < 0) return r.eof_value();
    if (c != '[') return r.invalid_type("a sequence");
    if (!r.begin_array()) return false;
    out.clear();
    const std::size_t start = r.offset();
    for (;;) {
      const Step step = r.next_element();
      if (step == Step::Fail) return false;
      if (step == Step::End) break;
      if (!Codec<T>::read(r, out.emplace_back())) {
        r.place_error_after_array();
        return false;
      }
      if (out.size() == detail::kSizingElements) detail::reserve_from_rate(out, r.offset() - start, r.remaining());
    }
    detail::give_back_unused_room(out);
    return r.end_array();
  }
  static bool read(const BufferedValue& v, std::vector<T>& out, Error& e) {
    if (v.kind() != BufferedValue::Kind::Array) return detail::fail(e, invalid_type(found_of(v), "a sequence"));
    out.clear();
    out.reserve(v.as_array().size());
    for (const auto& item : v.as_array()) {
      if (!Codec<T>::read(item, out.emplace_back(), e)) return false;
    }
    return true;
  }
  static void write(std::string& out, const std::vector<T>& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      Codec<T>::write(out, v[i]);
    }
    out += ']';
  }
  static void debug(std::string& out, const std::vector<T>& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ", ";
      detail::debug_of(out, v[i]);
    }
    out += ']';
  }
};

// A JSON object with text keys; a repeated key keeps its last value. Written
// and rendered in ascending byte order of the keys.
template <class V>
struct Codec<std::map<std::string, V>> {
  static bool read(Reader& r, std::map<std::string, V>& out) {
    const int c = r.peek();
    if (c < 0) return r.eof_value();
    if (c != '{') return r.invalid_type("a map");
    if (!r.begin_object()) return false;
    out.clear();
    for (;;) {
      std::string_view key;
      const Step step = r.next_key(key);
      if (step == Step::Fail) return false;
      if (step == Step::End) break;
      std::string k(key);
      V value{};
      if (!r.key_colon()) return false;
      if (!Codec<V>::read(r, value)) {
        r.place_error_after_object();
        return false;
      }
      out.insert_or_assign(std::move(k), std::move(value));
    }
    return r.end_object();
  }
  static bool read(const BufferedValue& v, std::map<std::string, V>& out, Error& e) {
    if (v.kind() != BufferedValue::Kind::Object) return detail::fail(e, invalid_type(found_of(v), "a map"));
    out.clear();
    for (const auto& [key, item] : v.as_object()) {
      V value{};
      if (!Codec<V>::read(item, value, e)) return false;
      out.insert_or_assign(std::string(key), std::move(value));
    }
    return true;
  }
  static void write(std::string& out, const std::map<std::string, V>& v) {
    out += '{';
    bool first = true;
    for (const auto& [key, item] : v) {
      if (!first) out += ',';
      first = false;
      write_string(out, key);
      out += ':';
      Codec<V>::write(out, item);
    }
    out += '}';
  }
  static void debug(std::string& out, const std::map<std::string, V>& v) {
    out += '{';
    bool first = true;
    for (const auto& [key, item] : v) {
      if (!first) out += ", ";
      first = false;
      debug_text(out, key);
      out += ": ";
      detail::debug_of(out, item);
    }
    out += '}';
  }
};

// ---- entry points ----------------------------------------------------------

template <class T>
[[nodiscard]] bool read(Reader& r, T& out) {
  return Codec<T>::read(r, out);
}

template <class T>
[[nodiscard]] bool read(const BufferedValue& v, T& out, Error& e) {
  return Codec<T>::read(v, out, e);
}

template <class T>
[[nodiscard]] Result<T> from_json(std::string_view text) {
  Reader r(text);
  T out{};
  if (!Codec<T>::read(r, out) || !r.finish()) return r.take_error();
  return out;
}

template <class T>
[[nodiscard]] Result<T> from_value(const BufferedValue& v) {
  T out{};
  Error e;
  if (!Codec<T>::read(v, out, e)) return e;
  return out;
}

template <class T>
void write_json(std::string& out, const T& v) {
  Codec<T>::write(out, v);
}

template <class T>
[[nodiscard]] std::string to_json(const T& v) {
  std::string out;
  Codec<T>::write(out, v);
  return out;
}

template <class T>
void debug(std::string& out, const T& v) {
  detail::debug_of(out, v);
}

template <class T>
[[nodiscard]] std::string debug_string(const T& v) {
  std::string out;
  detail::debug_of(out, v);
  return out;
}

}  // namespace qel::json

// Entry points of a heavy type instantiated once: QEL_JSON_EXTERN_ENTRY_POINTS(T)
// at global scope in T's header, QEL_JSON_INSTANTIATE_ENTRY_POINTS(T) in one
// source file (T fully qualified). The _READ_ forms cover from_json and
// debug_string, for a type that is only read; the _DEBUG_ forms debug_string
// alone, for a type that is only rendered.
#define QEL_JSON_DEBUG_ENTRY_POINT_(kw, ...) \
  namespace qel::json {                      \
  kw template std::string debug_string<__VA_ARGS__>(const __VA_ARGS__&); \
  }
#define QEL_JSON_READ_ENTRY_POINTS_(kw, ...)                                \
  namespace qel::json {                                                     \
  kw template Result<__VA_ARGS__> from_json<__VA_ARGS__>(std::string_view); \
  }                                                                         \
  QEL_JSON_DEBUG_ENTRY_POINT_(kw, __VA_ARGS__)
#define QEL_JSON_ENTRY_POINTS_(kw, ...)                             \
  namespace qel::json {                                             \
  kw template std::string to_json<__VA_ARGS__>(const __VA_ARGS__&); \
  }                                                                 \
  QEL_JSON_READ_ENTRY_POINTS_(kw, __VA_ARGS__)
#define QEL_JSON_EXTERN_ENTRY_POINTS(...) QEL_JSON_ENTRY_POINTS_(extern, __VA_ARGS__)
#define QEL_JSON_INSTANTIATE_ENTRY_POINTS(...) QEL_JSON_ENTRY_POINTS_(, __VA_ARGS__)
#define QEL_JSON_EXTERN_READ_ENTRY_POINTS(...) QEL_JSON_READ_ENTRY_POINTS_(extern, __VA_ARGS__)
#define QEL_JSON_INSTANTIATE_READ_ENTRY_POINTS(...) QEL_JSON_READ_ENTRY_POINTS_(, __VA_ARGS__)
#define QEL_JSON_EXTERN_DEBUG_ENTRY_POINT(...) QEL_JSON_DEBUG_ENTRY_POINT_(extern, __VA_ARGS__)
#define QEL_JSON_INSTANTIATE_DEBUG_ENTRY_POINT(...) QEL_JSON_DEBUG_ENTRY_POINT_(, __VA_ARGS__)
