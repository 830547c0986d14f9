/*
 * Derives JSON codecs from compile-time descriptions. It covers records, unit enumerations,
 * internally and externally tagged enumerations held in a std::variant member, wrappers around an
 * inner type, and records that travel in another wire form. Every codec reads either straight from
 * a Reader over text or from an already parsed BufferedValue tree, which reports through Error. It
 * writes JSON into a std::string and can also render a debug text. Record reading marks the fields
 * it has read in a bitset, sends undeclared keys to a flattened member or a key-collecting map,
 * and checks required fields at the end. Codec<T> picks its specialization from the type that
 * describe_json returns for T.
 */
#pragma once
// The engine behind descriptions: codecs derived from record, enumeration and
// wrapper descriptions. Included by json/record.hpp; not a face of its own.

#include <bitset>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace qel::json::detail {

template <class X>
using bare = std::remove_cvref_t<X>;

// The name shown in debug output is the variant's own debug text when one is set, otherwise
// camel_name applied to its wire name.
template <class V>
std::string debug_name(const V& v) {
  return v.debug.empty() ? camel_name(v.wire) : std::string(v.debug);
}

// A variant description with a `fields` list is a struct variant, and one with a `member` is a
// newtype variant. The codecs below treat one with neither as a unit variant.
template <class V>
constexpr bool is_struct_variant = requires(const V& v) { v.fields; };
template <class V>
constexpr bool is_newtype_variant = requires(const V& v) { v.member; };

// Collects each variant's wire name in declared order, for the list of expected names in
// unknown-variant errors.
template <class L>
std::array<std::string_view, L::size> wire_names(const L& variants) {
  std::array<std::string_view, L::size> names{};
  std::size_t i = 0;
  variants.for_each([&](const auto& v) { names[i++] = v.wire; });
  return names;
}

// The key of an enumeration's one-entry object form, read as a record's key
// is ("key must be a string", "EOF while parsing an object"); an empty object
// has no variant to name and fails with "expected value" at its "}".
inline bool read_variant_key(Reader& r, std::string_view& key) {
  // Step::Item means a key was read. Step::End is the closing brace of an empty object, and any
  // other step returns false.
  const Step step = r.next_key(key);
  if (step == Step::End) return r.expected_value();
  return step == Step::Item;
}

// A buffered enumeration value: a bare name, or a one-entry object naming the
// variant; `value` is that entry's value (nullptr for a bare name).
inline bool split_buffered_variant(const BufferedValue& v, std::string_view& name, const BufferedValue*& value,
                                   Error& e) {
  // Reset first so that a bare name leaves value null rather than holding a pointer from an
  // earlier call.
  value = nullptr;
  if (v.kind() == BufferedValue::Kind::String) {
    name = v.as_string();
    return true;
  }
  if (v.kind() != BufferedValue::Kind::Object) return fail(e, invalid_type(found_of(v), "string or map"));
  // Both an empty object and one with two or more entries fail here, e.g. {"A":1,"B":2}.
  if (v.as_object().size() != 1) return fail(e, invalid_value(Found::map(), "map with a single key"));
  name = v.as_object().front().first;
  value = &v.as_object().front().second;
  return true;
}

// Writes the separator before every member except the first and then clears `first`, so a member
// list built across several calls, as with flattened members, keeps exactly one comma between
// neighbours.
inline void comma(std::string& out, bool& first) {
  if (!first) out += ',';
  first = false;
}

// ---- records -----------------------------------------------------------------

template <class L>
std::size_t wire_count(const L& fields) {
  // Counts only keyed fields, which are the positions of the array form; e.g. three fields, one of
  // them unkeyed, give 2.
  std::size_t n = 0;
  fields.for_each([&](const auto& f) { n += f.keyed() ? 1 : 0; });
  return n;
}

// Whether a text read is a declared name: the lengths first, then the bytes
// eight (or four) at a time, inline, so that the names of a record or an
// enumeration are told apart by length and leading bytes without a call.
inline bool same_name(std::string_view declared, std::string_view text) noexcept {
  const std::size_t n = declared.size();
  if (text.size() != n) return false;
  const char* a = declared.data();
  const char* b = text.data();
  // memcpy loads a possibly unaligned word without breaking aliasing rules; the second argument
  // only selects the word type.
  const auto word = [](const char* p, auto width) {
    decltype(width) w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  // For n = 12 the loop compares bytes 0–7 and stops, since 8 + 8 is not below 12. The final word
  // then compares bytes 4–11, overlapping what was already checked. For n = 8 the loop does
  // nothing and the final word covers all eight bytes.
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (word(a + i, std::uint64_t{}) != word(b + i, std::uint64_t{})) return false;
    }
    return word(a + n - 8, std::uint64_t{}) == word(b + n - 8, std::uint64_t{});
  }
  // Lengths 4 to 7 take two possibly overlapping 4-byte words; e.g. n = 6 compares bytes 0–3 and
  // 2–5.
  if (n >= 4) {
    return word(a, std::uint32_t{}) == word(b, std::uint32_t{}) &&
           word(a + n - 4, std::uint32_t{}) == word(b + n - 4, std::uint32_t{});
  }
  // Names shorter than four bytes compare byte by byte. An empty name matches only empty text,
  // since the lengths already agreed.
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

template <class L>
int key_index(const L& fields, std::string_view key) {
  // The index counts all fields, keyed or not, so it lines up with the `seen` bitset and
  // with_index. It is negative when no keyed field has this key.
  return fields.find_index([&](const auto& f) { return f.keyed() && same_name(f.key, key); });
}

// The same, trying first the field that follows the one read last: a writer
// keeps the declared order, so that guess usually holds and costs one
// comparison.
template <class L>
int key_index_after(const L& fields, std::string_view key, int previous) {
  // previous is -1 before the first key, so the first guess is field 0.
  const auto next = static_cast<std::size_t>(previous + 1);
  // Falls back to a full scan when the guess is past the last field or does not match, e.g. for
  // keys written out of order.
  if (next < L::size && fields.with_index(next, [&](const auto& f) { return f.keyed() && same_name(f.key, key); })) {
    return static_cast<int>(next);
  }
  return key_index(fields, key);
}

template <class L>
constexpr int unknown_index(const L& fields) {
  // The field that gathers keys the record does not declare; negative when there is none.
  return fields.find_index([](const auto& f) { return f.collects_unknown; });
}

template <class L>
constexpr int flattened_index(const L& fields) {
  // The field whose members merge into the enclosing object instead of sitting under a key;
  // negative when there is none.
  return fields.find_index([](const auto& f) { return bare<decltype(f)>::flattened; });
}

// The keys left to a flattened member go to it alone.
template <class L>
constexpr bool fields_fit(const L& fields) {
  return flattened_index(fields) < 0 || unknown_index(fields) < 0;
}

// Reads the flattened member from the members the record did not take.
template <class T, class L>
bool read_flattened(T& out, const L& fields, int index, BufferedValue::Object rest, Error& e) {
  // The leftover members become one object value, which the flattened member's codec reads as if
  // it were an object of its own.
  const BufferedValue members(std::move(rest));
  return fields.with_index(static_cast<std::size_t>(index), [&](const auto& f) {
    using Fd = bare<decltype(f)>;
    // The guard keeps the buffered reader from being instantiated for fields that are not
    // flattened; those return false.
    if constexpr (Fd::flattened) {
      return Fd::CodecType::read(members, out.*f.member, e);
    } else {
      return false;
    }
  });
}

// The member of a default-constructed record, for .omit_when_default().
template <class C>
const C& default_record() {
  // Built once, on first use, and shared by every field of C compared against it.
  static const C value{};
  return value;
}

template <class T, class L>
void store_unknown(T& out, const L& fields, int index, std::string key, BufferedValue value) {
  (void)fields.with_index(static_cast<std::size_t>(index), [&](const auto& f) {
    // Only a std::map<std::string, BufferedValue> member takes unknown keys; for any other member
    // type the key and value are dropped. A key given twice keeps its last value through
    // insert_or_assign.
    if constexpr (std::is_same_v<typename bare<decltype(f)>::Member, std::map<std::string, BufferedValue>>) {
      normalize(value);
      (out.*f.member).insert_or_assign(std::move(key), std::move(value));
    }
    return true;
  });
}

template <class L, std::size_t N>
std::string_view first_missing(const L& fields, const std::bitset<N>& seen) {
  // Walks the fields in declared order and stops at the first required field whose bit is clear,
  // returning its key. An empty view means every required field was read. i counts every field,
  // matching the indices key_index gives.
  std::string_view missing;
  std::size_t i = 0;
  (void)fields.all_of([&](const auto& f) {
    if (f.required() && !seen[i]) missing = f.key;
    ++i;
    return missing.empty();
  });
  return missing;
}

template <class T, class L>
bool read_object_text(Reader& r, T& out, const L& fields) {
  // Reads the object form, handing each declared key's value to that field's codec.
  if (!r.begin_object()) return false;
  // One bit per field index marks fields already read, so a repeated declared key fails as a
  // duplicate instead of overwriting.
  std::bitset<L::size + 1> seen;
  const int unknown = unknown_index(fields);
  const int flattened = flattened_index(fields);
  // Members meant for the flattened member are buffered here and read only after the closing
  // brace.
  BufferedValue::Object rest;
  int previous = -1;
  for (;;) {
    std::string_view key;
    const Step step = r.next_key(key);
    if (step == Step::Fail) return false;
    if (step == Step::End) break;
    const int i = key_index_after(fields, key, previous);
    // An undeclared key goes, in this order, to the flattened member; to nowhere, its value
    // skipped, when no field collects unknown keys; or else to the collecting field.
    if (i < 0) {
      if (flattened >= 0) {
        rest.emplace_back(std::string(key), BufferedValue());
        if (!r.key_colon() || !read_value(r, rest.back().second)) return false;
        continue;
      }
      if (unknown < 0) {
        if (!r.key_colon() || !r.skip_value()) return false;
        continue;
      }
      // Copied into a string because store_unknown takes the key by value and keeps it in the map.
      std::string k(key);
      BufferedValue v;
      if (!r.key_colon() || !read_value(r, v)) return false;
      store_unknown(out, fields, unknown, std::move(k), std::move(v));
      continue;
    }
    // Like every failure raised inside this loop, a duplicate calls place_error_after_object
    // before returning.
    if (seen[static_cast<std::size_t>(i)]) {
      (void)r.fail(duplicate_field(key));
      r.place_error_after_object();
      return false;
    }
    if (!r.key_colon()) return false;
    if (!fields.with_index(static_cast<std::size_t>(i), [&](const auto& f) {
          return bare<decltype(f)>::CodecType::read(r, out.*f.member);
        })) {
      r.place_error_after_object();
      return false;
    }
    // Marked only after a successful read; previous feeds the next key_index_after guess.
    seen[static_cast<std::size_t>(i)] = true;
    previous = i;
  }
  // Required fields are checked before the flattened member is read, so a missing field is the
  // error reported even when the buffered rest would also fail.
  const std::string_view missing = first_missing(fields, seen);
  Error e;
  if (!missing.empty()) {
    e.text = missing_field(missing);
  } else if (flattened < 0 || read_flattened(out, fields, flattened, std::move(rest), e)) {
    return r.end_object();
  }
  (void)r.fail(std::move(e.text));
  r.place_error_after_object();
  return false;
}

template <class T, class L>
bool read_array_text(Reader& r, T& out, const L& fields, const Expect& expect) {
  // Reads the positional form [v0, v1, ...], with keyed fields taking elements in declared order.
  if (!r.begin_array()) return false;
  // index counts keyed fields only, so it is the array position; unkeyed fields take no element.
  std::size_t index = 0;
  const bool ok = fields.all_of([&](const auto& f) {
    if (!f.keyed()) return true;
    const std::size_t i = index++;
    const Step step = r.next_element();
    if (step == Step::Fail) return false;
    // A short array is accepted when the remaining field has a default, and the member keeps the
    // value it had. E.g. with 3 keyed fields, [1,2] succeeds when the third has a default and
    // otherwise fails with invalid_length at position 2.
    if (step == Step::End) {
      if (f.has_default) return true;
      const std::string expected = with_elements(expect, wire_count(fields));
      (void)r.fail(invalid_length(i, Expect(expected)));
      r.place_error_after_array();
      return false;
    }
    if (!bare<decltype(f)>::CodecType::read(r, out.*f.member)) {
      r.place_error_after_array();
      return false;
    }
    return true;
  });
  // end_array runs only when every field read, because && stops after a failure.
  return ok && r.end_array();
}

template <class T, class L>
bool read_record_text(Reader& r, T& out, const L& fields, const Expect& expect, bool object_only) {
  // A negative peek means the input ran out before a value.
  const int c = r.peek();
  if (c < 0) return r.eof_value();
  if (c == '{') return read_object_text(r, out, fields);
  // The array form is refused for records marked object-only and for records with a flattened
  // member, which have no fixed positions. Both fall through to invalid_type, as does any other
  // first character.
  if (c == '[' && !object_only && flattened_index(fields) < 0) return read_array_text(r, out, fields, expect);
  return r.invalid_type(expect);
}

template <class T, class L>
bool read_record_value(const BufferedValue& v, T& out, Error& e, const L& fields,
                       const Expect& expect, bool object_only) {
  // Mirrors the text readers over a buffered tree: there is no reader position to place errors at,
  // and every error goes into e.
  const int flattened = flattened_index(fields);
  if (v.kind() == BufferedValue::Kind::Object) {
    std::bitset<L::size + 1> seen;
    const int unknown = unknown_index(fields);
    BufferedValue::Object rest;
    for (const auto& member : v.as_object()) {
      const std::string_view key = member.first;
      const BufferedValue& item = member.second;
      // A full key_index scan is used here, with no guess from the previous field.
      const int i = key_index(fields, key);
      if (i < 0) {
        if (flattened >= 0) {
          // Undeclared members go to the flattened rest, else to the collecting field, else they
          // are dropped.
          rest.push_back(member);
        } else if (unknown >= 0) {
          store_unknown(out, fields, unknown, std::string(key), item);
        }
        continue;
      }
      if (seen[static_cast<std::size_t>(i)]) return fail(e, duplicate_field(key));
      if (!fields.with_index(static_cast<std::size_t>(i), [&](const auto& f) {
            return bare<decltype(f)>::CodecType::read(item, out.*f.member, e);
          }))
        return false;
      seen[static_cast<std::size_t>(i)] = true;
    }
    const std::string_view missing = first_missing(fields, seen);
    if (!missing.empty()) return fail(e, missing_field(missing));
    return flattened < 0 || read_flattened(out, fields, flattened, std::move(rest), e);
  }
  // The array form is taken only under the same conditions as in read_record_text.
  if (v.kind() == BufferedValue::Kind::Array && !object_only && flattened < 0) {
    const auto& items = v.as_array();
    std::size_t index = 0;
    // consumed counts the items actually read, so leftovers can be reported. E.g. 2 keyed fields
    // and 3 items fail with invalid_length(3, ...) expecting 2 elements.
    std::size_t consumed = 0;
    const bool ok = fields.all_of([&](const auto& f) {
      if (!f.keyed()) return true;
      const std::size_t i = index++;
      // Running out of items is accepted for fields with a default, exactly as in read_array_text.
      if (i >= items.size()) {
        if (f.has_default) return true;
        const std::string expected = with_elements(expect, wire_count(fields));
        return fail(e, invalid_length(i, Expect(expected)));
      }
      ++consumed;
      return bare<decltype(f)>::CodecType::read(items[i], out.*f.member, e);
    });
    if (!ok) return false;
    if (items.size() > consumed) return fail(e, invalid_length(items.size(), Expect(elements_in_sequence(consumed))));
    return true;
  }
  return fail(e, invalid_type(found_of(v), expect));
}

template <class T, class L>
void write_fields(std::string& out, const T& v, const L& fields, bool& first) {
  fields.for_each([&](const auto& f) {
    using Fd = bare<decltype(f)>;
    using Co = typename Fd::CodecType;
    // A flattened member writes its own members into this object and shares `first`, so the commas
    // stay right. Fields neither flattened nor on the wire write nothing.
    if constexpr (Fd::flattened) {
      Co::write_members(out, v.*f.member, first);
    } else if constexpr (Fd::on_wire) {
      const auto& member = v.*f.member;
      // The omission checks run in order: empty, then equal to the default record's member, then
      // absent without write_null. Any one of them skips the field before a comma is written.
      if constexpr (requires { member.empty(); }) {
        if (f.omit == Omit::WhenEmpty && member.empty()) return;
      }
      if constexpr (std::equality_comparable<typename Fd::Member> && std::default_initializable<typename Fd::Class>) {
        // Compares with the same member of a default-constructed Class, so the check exists only
        // for members that compare equal and classes that default-construct.
        if (f.omit == Omit::WhenDefault && member == default_record<typename Fd::Class>().*f.member) return;
      }
      if constexpr (std::is_same_v<typename Fd::Member, std::map<std::string, BufferedValue>>) {
        // The collecting map's entries are written as members of this object under their own keys,
        // not nested under the field's key. Unknown keys read earlier are therefore written back
        // beside the declared ones.
        if (f.collects_unknown) {
          for (const auto& [key, item] : member) {
            comma(out, first);
            write_string(out, key);
            out += ':';
            write_value(out, item);
          }
          return;
        }
      }
      // is_absent exists only for codecs with an absent state. Such a value is written, as its key
      // and codec output, only when write_null is set.
      if constexpr (requires { Co::is_absent(member); }) {
        if (Co::is_absent(member) && !f.write_null) return;
      }
      comma(out, first);
      write_string(out, f.key);
      out += ':';
      Co::write(out, member);
    }
  });
}

template <class T, class L>
void debug_fields(std::string& out, std::string_view name, const T& v, const L& fields) {
  // Renders as `name { a: ..., b: ... }` using each field's name, not its wire key. Every field is
  // included regardless of omission rules, and a record with no fields renders as the bare name.
  out += name;
  if constexpr (L::size > 0) {
    out += " { ";
    bool first = true;
    fields.for_each([&](const auto& f) {
      if (!first) out += ", ";
      first = false;
      out += f.name;
      out += ": ";
      debug_with<typename bare<decltype(f)>::CodecType>(out, v.*f.member);
    });
    out += " }";
  }
}

// ---- codecs of descriptions --------------------------------------------------

template <class T, class D>
struct DescribedCodec;

// The record description of T, also when the record travels in another form.
template <class T>
constexpr const auto& record_of() {
  // A wire-form description holds its record under `.record`; a plain record description is itself
  // the record.
  if constexpr (requires { description<T>.record; }) {
    return description<T>.record;
  } else {
    return description<T>;
  }
}

template <class T, class... F>
struct DescribedCodec<T, RecordDesc<T, F...>> {
  // The static_assert fires when d() is first instantiated, that is, when any member of this codec
  // is used.
  static constexpr const auto& d() {
    static_assert(fields_fit(record_of<T>().fields), "a flattened member and .unknown_keys() exclude each other");
    return record_of<T>();
  }
  static bool read(Reader& r, T& out) {
    // The expectation reads as "struct " followed by the record's name and appears in type and
    // length errors.
    return read_record_text(r, out, d().fields, Expect("struct ", d().name), d().only_object);
  }
  static bool read(const BufferedValue& v, T& out, Error& e) {
    return read_record_value(v, out, e, d().fields, Expect("struct ", d().name), d().only_object);
  }
  static void write(std::string& out, const T& v) {
    // first starts true because no member has been written inside these braces yet.
    out += '{';
    bool first = true;
    write_fields(out, v, d().fields, first);
    out += '}';
  }
  // Leaves the braces to the caller, for records whose members are merged into another object.
  static void write_members(std::string& out, const T& v, bool& first) { write_fields(out, v, d().fields, first); }
  static void debug(std::string& out, const T& v) { debug_fields(out, d().name, v, d().fields); }
};

template <class E, std::size_t N>
struct DescribedCodec<E, UnitEnumDesc<E, N>> {
  // The declared wire names in order, listed in unknown-variant errors.
  static std::array<std::string_view, N> names() {
    std::array<std::string_view, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = description<E>.names[i].wire;
    return out;
  }
  // A linear scan in declared order; the first declaration whose wire name matches sets out.
  static bool match(std::string_view s, E& out) {
    for (const auto& n : description<E>.names) {
      if (same_name(n.wire, s)) {
        out = n.value;
        return true;
      }
    }
    return false;
  }
  static bool read(Reader& r, E& out) {
    const int c = r.peek();
    // A bare string names the variant. An unknown name fails with the declared names listed.
    if (c == '"') {
      std::string_view s;
      if (!r.read_string(s, "variant identifier")) return false;
      return match(s, out) || r.fail_here(unknown_variant(s, names()));
    }
    // The object form {"Name": null} is also accepted. Its single value must be null, and
    // end_variant_object closes the object.
    if (c == '{') {
      std::string_view s;
      if (!r.begin_object() || !read_variant_key(r, s)) return false;
      if (!match(s, out)) return r.fail_here(unknown_variant(s, names()));
      return r.key_colon() && r.read_null("unit") && r.end_variant_object();
    }
    // Any other start is an error: end of input, or an expected-value error.
    return c < 0 ? r.eof_value() : r.expected_value();
  }
  static bool read(const BufferedValue& v, E& out, Error& e) {
    const BufferedValue* value = nullptr;
    std::string_view s;
    if (!split_buffered_variant(v, s, value, e)) return false;
    if (!match(s, out)) return fail(e, unknown_variant(s, names()));
    // A bare name or a null value reads as the variant. A non-strict description also accepts an
    // empty object as the unit value.
    if (value == nullptr || value->is_null()) return true;
    if (!description<E>.strict && value->kind() == BufferedValue::Kind::Object && value->as_object().empty())
      return true;
    return fail(e, invalid_type(found_of(*value), "unit"));
  }
  // Writes the first declaration's wire name whose value equals v.
  static void write(std::string& out, E v) {
    for (const auto& n : description<E>.names) {
      if (n.value == v) {
        write_string(out, n.wire);
        return;
      }
    }
    write_null(out);  // not a declared value
  }
  static void debug(std::string& out, E v) {
    for (const auto& n : description<E>.names) {
      if (n.value == v) {
        out += debug_name(n);
        return;
      }
    }
    // A value with no declaration renders as "?".
    out += "?";
  }
};

// The index of the variant whose wire name is `s`; false when none has it.
template <class Variants>
bool match_variant(const Variants& variants, std::string_view s, std::size_t& index) {
  const int i = variants.find_index([&](const auto& var) { return same_name(var.wire, s); });
  if (i < 0) return false;
  index = static_cast<std::size_t>(i);
  return true;
}

// The variant's description, found by its alternative type.
template <class A, class Indices, class... Vs, class Fn>
void with_alternative(const IndexedListOf<Indices, Vs...>& variants, Fn&& fn) {
  // Fails to compile unless exactly one variant description has A as its alternative type.
  static_assert((std::is_same_v<typename Vs::Alt, A> + ...) == 1,
                "every alternative of the std::variant is described exactly once");
  variants.for_each([&](const auto& var) {
    // Only the variant whose Alt is A calls fn; the other branches compile to nothing.
    if constexpr (std::is_same_v<typename bare<decltype(var)>::Alt, A>) fn(var);
  });
}

template <class T, class V, class... Vs>
struct DescribedCodec<T, TaggedEnumDesc<T, V, Vs...>> {
  static constexpr const auto& d() { return description<T>; }

  static bool match(std::string_view s, std::size_t& index) { return match_variant(d().variants, s, index); }

  // In text the tag must be a string that names a variant.
  static bool read_tag(Reader& r, std::size_t& index) {
    std::string_view s;
    if (!r.read_string(s, "variant identifier")) return false;
    return match(s, index) || r.fail_here(unknown_variant(s, wire_names(d().variants)));
  }

  // Buffered values also accept an unsigned index. E.g. with three variants, 2 selects the third,
  // and 3 fails expecting "variant index 0 <= i < 3".
  static bool read_tag(const BufferedValue& v, std::size_t& index, Error& e) {
    if (v.kind() == BufferedValue::Kind::String) {
      if (match(v.as_string(), index)) return true;
      return fail(e, unknown_variant(v.as_string(), wire_names(d().variants)));
    }
    if (v.kind() == BufferedValue::Kind::Unsigned) {
      if (v.as_unsigned() < sizeof...(Vs)) {
        index = static_cast<std::size_t>(v.as_unsigned());
        return true;
      }
      std::string expected = "variant index 0 <= i < ";
      write_unsigned(expected, sizeof...(Vs));
      return fail(e, invalid_value(Found::of_unsigned(v.as_unsigned()), Expect(expected)));
    }
    return fail(e, invalid_type(found_of(v), "variant identifier"));
  }

  // The variant named by the tag reads its fields from the rest of the record.
  static bool payload(std::size_t index, const BufferedValue& rest, T& out, Error& e) {
    // The alternative is emplaced before its fields are read, so on failure the variant member
    // already holds a default-constructed alternative of the named variant.
    return d().variants.with_index(index, [&](const auto& var) {
      using Var = bare<decltype(var)>;
      auto& alt = (out.*d().value).template emplace<typename Var::Alt>();
      if constexpr (is_struct_variant<Var>) {
        const std::string name = debug_name(var);
        // A struct variant reads its fields from the rest, in object or array form.
        return read_record_value(rest, alt, e, var.fields, Expect("struct variant ", d().name, "::", name), false);
      } else {
        static_assert(!is_newtype_variant<Var>, "tagged enumerations hold unit and struct variants");
        (void)alt;
        // A unit variant takes no payload. An array form with trailing elements fails; e.g.
        // ["Unit", 1] reports length 1 where 0 are expected.
        if (rest.kind() == BufferedValue::Kind::Array && !rest.as_array().empty())
          return fail(e, invalid_length(rest.as_array().size(), Expect(elements_in_sequence(0))));
        return true;
      }
    });
  }

  static bool read(Reader& r, T& out) {
    const int c = r.peek();
    if (c < 0) return r.eof_value();
    std::size_t index = 0;
    BufferedValue rest;
    // In the object form the tag member may appear anywhere. Every other member is buffered, so
    // the payload can be read once the tag is known.
    if (c == '{') {
      if (!r.begin_object()) return false;
      bool tagged = false;
      BufferedValue::Object members;
      for (;;) {
        std::string_view key;
        const Step step = r.next_key(key);
        if (step == Step::Fail) return false;
        if (step == Step::End) break;
        // The key is compared with ==; a second tag member is a duplicate-field error.
        if (key == d().tag) {
          if (tagged) {
            (void)r.fail(duplicate_field(d().tag));
            r.place_error_after_object();
            return false;
          }
          if (!r.key_colon() || !read_tag(r, index)) return false;
          tagged = true;
          continue;
        }
        members.emplace_back(std::string(key), BufferedValue());
        if (!r.key_colon() || !read_value(r, members.back().second)) return false;
      }
      // A missing tag is found only after the whole object was read.
      if (!tagged) {
        (void)r.fail(missing_field(d().tag));
        r.place_error_after_object();
        return false;
      }
      if (!r.end_object()) return false;
      // rest holds the non-tag members in their original order.
      rest = BufferedValue(std::move(members));
    } else if (c == '[') {
      if (!r.begin_array()) return false;
      const Step step = r.next_element();
      if (step == Step::Fail) return false;
      if (step == Step::End) {
        (void)r.fail(missing_field(d().tag));
        r.place_error_after_array();
        return false;
      }
      if (!read_tag(r, index)) return false;
      BufferedValue::Array items;
      for (;;) {
        const Step next = r.next_element();
        if (next == Step::Fail) return false;
        if (next == Step::End) break;
        if (!read_value(r, items.emplace_back())) return false;
      }
      if (!r.end_array()) return false;
      rest = BufferedValue(std::move(items));
    } else {
      // Any other kind of value cannot hold a tag.
      return r.invalid_type(Expect("internally tagged enum ", d().name));
    }
    Error e;
    // The payload reads from the buffered rest, and its error text becomes the reader's failure.
    if (!payload(index, rest, out, e)) return r.fail(std::move(e.text));
    return true;
  }

  static bool read(const BufferedValue& v, T& out, Error& e) {
    std::size_t index = 0;
    if (v.kind() == BufferedValue::Kind::Object) {
      bool tagged = false;
      BufferedValue::Object members;
      // The same split as the text reader, over an already parsed object.
      for (const auto& [key, item] : v.as_object()) {
        if (key == d().tag) {
          if (tagged) return fail(e, duplicate_field(d().tag));
          if (!read_tag(item, index, e)) return false;
          tagged = true;
        } else {
          members.emplace_back(key, item);
        }
      }
      if (!tagged) return fail(e, missing_field(d().tag));
      return payload(index, BufferedValue(std::move(members)), out, e);
    }
    if (v.kind() == BufferedValue::Kind::Array) {
      const auto& items = v.as_array();
      // An empty array has no tag and fails as a missing tag.
      if (items.empty()) return fail(e, missing_field(d().tag));
      if (!read_tag(items.front(), index, e)) return false;
      // Copies every item after the tag into a new array for the payload.
      return payload(index, BufferedValue(BufferedValue::Array(items.begin() + 1, items.end())), out, e);
    }
    return fail(e, invalid_type(found_of(v), Expect("internally tagged enum ", d().name)));
  }

  static void write(std::string& out, const T& v) {
    std::visit(
        [&](const auto& alt) {
          with_alternative<bare<decltype(alt)>>(d().variants, [&](const auto& var) {
            out += '{';
            write_string(out, d().tag);
            out += ':';
            write_string(out, var.wire);
            if constexpr (is_struct_variant<bare<decltype(var)>>) {
              // first is false because the tag member is already written, so the first field gets
              // a leading comma, as in {"tag":"Name","a":1}. Unit variants write only the tag.
              bool first = false;
              write_fields(out, alt, var.fields, first);
            }
            out += '}';
          });
        },
        v.*d().value);
  }

  static void debug(std::string& out, const T& v) {
    std::visit(
        [&](const auto& alt) {
          // Renders a struct variant as `Name { ... }` and a unit variant as its name.
          with_alternative<bare<decltype(alt)>>(d().variants, [&](const auto& var) {
            if constexpr (is_struct_variant<bare<decltype(var)>>) {
              debug_fields(out, debug_name(var), alt, var.fields);
            } else {
              out += debug_name(var);
            }
          });
        },
        v.*d().value);
  }
};

template <class T, class V, class... Vs>
struct DescribedCodec<T, ExternalEnumDesc<T, V, Vs...>> {
  static constexpr const auto& d() { return description<T>; }

  static bool match(std::string_view s, std::size_t& index) { return match_variant(d().variants, s, index); }

  static bool read(Reader& r, T& out) {
    const int c = r.peek();
    // Only a string or an object can name a variant; anything else fails before a variant is
    // chosen.
    if (c != '"' && c != '{') return c < 0 ? r.eof_value() : r.expected_value();
    const bool bare_name = c == '"';
    std::string_view s;
    std::size_t index = 0;
    // Either reads the bare name, or opens the object and reads its single key.
    if (bare_name ? !r.read_string(s, "variant identifier") : (!r.begin_object() || !read_variant_key(r, s)))
      return false;
    if (!match(s, index)) return r.fail_here(unknown_variant(s, wire_names(d().variants)));
    // A bare name is valid only for unit variants. Struct and newtype variants still emplace their
    // alternative, then fail with a unit variant found where their kind was expected.
    if (bare_name) {
      return d().variants.with_index(index, [&](const auto& var) {
        using Var = bare<decltype(var)>;
        (void)(out.*d().value).template emplace<typename Var::Alt>();
        if constexpr (is_struct_variant<Var>) {
          return r.fail(invalid_type(Found::unit_variant(), "struct variant"));
        } else if constexpr (is_newtype_variant<Var>) {
          return r.fail(invalid_type(Found::unit_variant(), "newtype variant"));
        } else {
          return true;
        }
      });
    }
    if (!r.key_colon()) return false;
    // In the object form {"Name": payload}, struct variants read a record from text with the array
    // form allowed. Newtype variants read their one member through json::read, and unit variants
    // require null.
    const bool ok = d().variants.with_index(index, [&](const auto& var) {
      using Var = bare<decltype(var)>;
      auto& alt = (out.*d().value).template emplace<typename Var::Alt>();
      if constexpr (is_struct_variant<Var>) {
        const std::string name = debug_name(var);
        return read_record_text(r, alt, var.fields, Expect("struct variant ", d().name, "::", name), false);
      } else if constexpr (is_newtype_variant<Var>) {
        return json::read(r, alt.*var.member);
      } else {
        (void)alt;
        return r.read_null("unit");
      }
    });
    // end_variant_object runs only after a successful payload.
    return ok && r.end_variant_object();
  }

  static bool read(const BufferedValue& v, T& out, Error& e) {
    const BufferedValue* value = nullptr;
    std::string_view s;
    if (!split_buffered_variant(v, s, value, e)) return false;
    std::size_t index = 0;
    if (!match(s, index)) return fail(e, unknown_variant(s, wire_names(d().variants)));
    return d().variants.with_index(index, [&](const auto& var) {
      using Var = bare<decltype(var)>;
      auto& alt = (out.*d().value).template emplace<typename Var::Alt>();
      if constexpr (is_struct_variant<Var>) {
        // A null value pointer means the variant came as a bare name.
        if (value == nullptr) return fail(e, invalid_type(Found::unit_variant(), "struct variant"));
        const std::string name = debug_name(var);
        const Expect expect("struct variant ", d().name, "::", name);
        // Only objects and arrays reach read_record_value; other kinds fail as not a struct
        // variant.
        if (value->kind() != BufferedValue::Kind::Object && value->kind() != BufferedValue::Kind::Array)
          return fail(e, invalid_type(found_of(*value), "struct variant"));
        return read_record_value(*value, alt, e, var.fields, expect, false);
      } else if constexpr (is_newtype_variant<Var>) {
        if (value == nullptr) return fail(e, invalid_type(Found::unit_variant(), "newtype variant"));
        return json::read(*value, alt.*var.member, e);
      } else {
        (void)alt;
        // Unit variants accept the same inputs as in the unit enumeration codec.
        if (value == nullptr || value->is_null()) return true;
        if (!d().strict && value->kind() == BufferedValue::Kind::Object && value->as_object().empty()) return true;
        return fail(e, invalid_type(found_of(*value), "unit"));
      }
    });
  }

  static void write(std::string& out, const T& v) {
    std::visit(
        [&](const auto& alt) {
          with_alternative<bare<decltype(alt)>>(d().variants, [&](const auto& var) {
            using Var = bare<decltype(var)>;
            // Struct and newtype variants write {"Name":payload}, with a struct payload as an
            // object of its fields. Unit variants write the bare name string.
            if constexpr (is_struct_variant<Var> || is_newtype_variant<Var>) {
              out += '{';
              write_string(out, var.wire);
              out += ':';
              if constexpr (is_struct_variant<Var>) {
                out += '{';
                bool first = true;
                write_fields(out, alt, var.fields, first);
                out += '}';
              } else {
                json::write_json(out, alt.*var.member);
              }
              out += '}';
            } else {
              write_string(out, var.wire);
            }
          });
        },
        v.*d().value);
  }

  static void debug(std::string& out, const T& v) {
    std::visit(
        [&](const auto& alt) {
          // Renders `Name { ... }`, `Name(inner)` or `Name`.
          with_alternative<bare<decltype(alt)>>(d().variants, [&](const auto& var) {
            using Var = bare<decltype(var)>;
            if constexpr (is_struct_variant<Var>) {
              debug_fields(out, debug_name(var), alt, var.fields);
            } else if constexpr (is_newtype_variant<Var>) {
              out += debug_name(var);
              out += '(';
              debug_of(out, alt.*var.member);
              out += ')';
            } else {
              out += debug_name(var);
            }
          });
        },
        v.*d().value);
  }
};

// The outcome of a rule that may fail: ok()/value()/error(), error() a text or
// an error whose `message` is the text.
template <class Result, class T>
bool take_result(Result&& result, T& out, std::string& error) {
  // ok() is used when the result has it; otherwise the result is converted to bool.
  bool ok = false;
  if constexpr (requires { result.ok(); }) {
    ok = result.ok();
  } else {
    ok = static_cast<bool>(result);
  }
  if (ok) {
    // value() is taken from an rvalue result, so a movable value moves into out.
    out = std::move(result).value();
    return true;
  }
  const auto& failure = result.error();
  // An error carrying `message` gives that text; otherwise the error itself must convert to
  // std::string.
  if constexpr (requires { failure.message; }) {
    error = std::string(failure.message);
  } else {
    error = std::string(failure);
  }
  return false;
}

// Applies a value rule; false with the rule's whole error text in `error`. A
// rule that cannot fail returns the value itself.
template <class Rule, class Inner, class T>
bool apply_rule(const Rule& rule, Inner&& inner, T& out, std::string& error) {
  // The type of the invoke's result picks the path at compile time: exactly T means the rule
  // cannot fail.
  auto result = std::invoke(rule, std::forward<Inner>(inner));
  if constexpr (std::is_same_v<decltype(result), T>) {
    out = std::move(result);
    return true;
  } else {
    return take_result(std::move(result), out, error);
  }
}

// Reads an I and turns it into `out` by the rule; a rejection's text is the
// reader error, which the enclosing container places.
template <class I, class Rule, class T>
bool read_through(Reader& r, const Rule& rule, T& out) {
  I inner{};
  if (!Codec<I>::read(r, inner)) return false;
  std::string error;
  return apply_rule(rule, std::move(inner), out, error) || r.fail(std::move(error));
}

template <class I, class Rule, class T>
bool read_through(const BufferedValue& v, const Rule& rule, T& out, Error& e) {
  // The same as the text form, with the rule's text going into e through fail.
  I inner{};
  if (!Codec<I>::read(v, inner, e)) return false;
  std::string error;
  return apply_rule(rule, std::move(inner), out, error) || fail(e, std::move(error));
}

template <class T, class I, class P, class G>
struct DescribedCodec<T, WrapperDesc<T, I, P, G>> {
  // When parse is a pointer to a data member, the inner value is read straight into that member of
  // out and no rule runs. Otherwise parse is a rule applied through read_through.
  static constexpr bool plain = std::is_member_object_pointer_v<P>;
  static constexpr const auto& d() { return description<T>; }

  static bool read(Reader& r, T& out) {
    if constexpr (plain) {
      return Codec<I>::read(r, out.*d().parse);
    } else {
      return read_through<I>(r, d().parse, out);
    }
  }
  static bool read(const BufferedValue& v, T& out, Error& e) {
    if constexpr (plain) {
      return Codec<I>::read(v, out.*d().parse, e);
    } else {
      return read_through<I>(v, d().parse, out, e);
    }
  }
  static void write(std::string& out, const T& v) {
    // get is invoked for the inner value; decltype(auto) keeps a returned reference instead of
    // copying.
    decltype(auto) inner = std::invoke(d().get, v);
    // With a std::string inner type, anything convertible to string_view is written as a string
    // directly, so a getter returning a view need not build a std::string.
    if constexpr (std::is_same_v<I, std::string> && std::is_convertible_v<decltype(inner), std::string_view>) {
      write_string(out, inner);
    } else {
      Codec<I>::write(out, inner);
    }
  }
  static void debug(std::string& out, const T& v) {
    // A description's own debug function replaces the default rendering entirely.
    if (d().debug_fn != nullptr) {
      d().debug_fn(out, v);
      return;
    }
    // The default rendering is `Name(inner)`.
    out += d().name;
    out += '(';
    decltype(auto) inner = std::invoke(d().get, v);
    if constexpr (std::is_same_v<I, std::string> && std::is_convertible_v<decltype(inner), std::string_view>) {
      debug_text(out, inner);
    } else {
      debug_of(out, static_cast<const I&>(inner));
    }
    out += ')';
  }
};

// A record that travels in another form W: read through W and to_held,
// written through to_wire (or by its own fields), rendered by its own fields.
template <class T, class... F, class W, class ToHeld, class ToWire>
struct DescribedCodec<T, WireFormRecordDesc<RecordDesc<T, F...>, WireForm<W, ToHeld, ToWire>>>
    : DescribedCodec<T, RecordDesc<T, F...>> {
  // A ToWire of std::nullptr_t means no conversion is given, so the record writes its own fields.
  // Both read overloads below still read through W and to_held.
  static constexpr bool own_writer = std::is_same_v<ToWire, std::nullptr_t>;
  static constexpr const auto& wire_form() { return description<T>.wire; }

  // W is read with its own codec and then turned into T by to_held, whose rejection text becomes
  // the error.
  static bool read(Reader& r, T& out) { return read_through<W>(r, wire_form().to_held, out); }
  static bool read(const BufferedValue& v, T& out, Error& e) { return read_through<W>(v, wire_form().to_held, out, e); }
  static void write(std::string& out, const T& v) {
    if constexpr (own_writer) {
      DescribedCodec<T, RecordDesc<T, F...>>::write(out, v);
    } else {
      Codec<W>::write(out, std::invoke(wire_form().to_wire, v));
    }
  }
  // Offered only when the record writes itself or W's codec has write_members, so merging such a
  // record into another object compiles only in those cases.
  static void write_members(std::string& out, const T& v, bool& first)
    requires(own_writer || requires(std::string& o, const W& w, bool& b) { Codec<W>::write_members(o, w, b); })
  {
    if constexpr (own_writer) {
      DescribedCodec<T, RecordDesc<T, F...>>::write_members(out, v, first);
    } else {
      Codec<W>::write_members(out, std::invoke(wire_form().to_wire, v), first);
    }
  }
};

}  // namespace qel::json::detail

namespace qel::json {

// Types with a description take their codec from it.
template <Described T>
struct Codec<T> : detail::DescribedCodec<T, std::remove_cvref_t<decltype(describe_json(tag<T>{}))>> {};

// A record's members without the braces, for records written inside another
// object; `first` tells whether a comma is needed before the first member.
template <Described T>
void write_members(std::string& out, const T& v, bool& first) {
  // Forwards to the codec's write_members. It compiles only for described types whose codec has
  // one, which rules out the enumeration and wrapper codecs here.
  Codec<T>::write_members(out, v, first);
}

}  // namespace qel::json
