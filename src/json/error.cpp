// The reader error texts.

#include "json/error.hpp"

#include "json/debug.hpp"
#include "json/detail/number_format.hpp"
#include "json/writer.hpp"

namespace qel::json {

std::string Error::display() const {
  if (!at) return text;
  std::string out = text;
  out += " at line ";
  write_unsigned(out, at->line);
  out += " column ";
  write_unsigned(out, at->column);
  return out;
}

std::string Expect::str() const {
  std::string out;
  // Unused pieces are empty views and add nothing, so Expect("a map") joins to just "a map".
  out.reserve(a.size() + b.size() + c.size() + d.size());
  out += a;
  out += b;
  out += c;
  out += d;
  return out;
}

std::string describe(const Found& found) {
  std::string out;
  // Each kind yields one phrase. Numbers and booleans are wrapped in backquotes; a string is
  // rendered by debug_text instead, so Found::text must still be alive here.
  switch (found.kind) {
    case Found::Kind::Null: out = "null"; break;
    case Found::Kind::Bool: out = found.boolean ? "boolean `true`" : "boolean `false`"; break;
    case Found::Kind::Unsigned:
      out = "integer `";
      write_unsigned(out, found.u);
      out += '`';
      break;
    case Found::Kind::Signed:
      out = "integer `";
      write_signed(out, found.i);
      out += '`';
      break;
    case Found::Kind::Float:
      out = "floating point `";
      // float_display writes no empty fraction, so 3.0 shows as floating point `3`.
      detail::float_display(out, found.f);
      out += '`';
      break;
    case Found::Kind::String:
      out = "string ";
      debug_text(out, found.text);
      break;
    case Found::Kind::Sequence: out = "sequence"; break;
    case Found::Kind::Map: out = "map"; break;
    case Found::Kind::UnitVariant: out = "unit variant"; break;
  }
  return out;
}

std::string invalid_type(const Found& found, const Expect& expected) {
  // invalid_value differs from this only in its head; both join describe and the joined Expect.
  return "invalid type: " + describe(found) + ", expected " + expected.str();
}

std::string invalid_value(const Found& found, const Expect& expected) {
  return "invalid value: " + describe(found) + ", expected " + expected.str();
}

std::string invalid_length(std::uint64_t n, const Expect& expected) {
  // For example, n 1 with "struct Duration" gives "invalid length 1, expected struct Duration".
  std::string out = "invalid length ";
  write_unsigned(out, n);
  out += ", expected ";
  out += expected.str();
  return out;
}

std::string missing_field(std::string_view key) {
  std::string out = "missing field `";
  out += key;
  out += '`';
  return out;
}

std::string duplicate_field(std::string_view key) {
  std::string out = "duplicate field `";
  out += key;
  out += '`';
  return out;
}

namespace {

// "`x`, expected `a`" / "`a` or `b`" / "one of `a`, `b`, `c`", after the head.
std::string unknown_name(std::string_view head, std::string_view name, std::span<const std::string_view> names,
                         std::string_view none) {
  // head ends with the opening backquote, which the text after name closes. With no names the
  // result is, for example, "unknown field `x`, there are no fields".
  std::string out(head);
  out += name;
  if (names.empty()) {
    out += "`, ";
    out += none;
    return out;
  }
  out += "`, expected ";
  if (names.size() == 1) {
    out += '`';
    out += names[0];
    out += '`';
  } else if (names.size() == 2) {
    out += '`';
    out += names[0];
    out += "` or `";
    out += names[1];
    out += '`';
  } else {
    // Three or more names are listed in the given order: one of `a`, `b`, `c`.
    out += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) out += ", ";
      out += '`';
      out += names[i];
      out += '`';
    }
  }
  return out;
}

}  // namespace

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  return unknown_name("unknown variant `", name, names, "there are no variants");
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> keys) {
  return unknown_name("unknown field `", key, keys, "there are no fields");
}

std::string with_elements(const Expect& record, std::size_t n) {
  std::string out = record.str();
  out += " with ";
  write_unsigned(out, n);
  // The singular is used only for exactly one, so 0 and 2 both take " elements".
  out += n == 1 ? " element" : " elements";
  return out;
}

std::string elements_in_sequence(std::size_t n) {
  std::string out;
  write_unsigned(out, n);
  out += n == 1 ? " element in sequence" : " elements in sequence";
  return out;
}

}  // namespace qel::json
