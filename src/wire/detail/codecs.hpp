#pragma once
// Field codecs and codec pieces shared by the wire records. Not a face of its
// own: the record headers use them in their declarations.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/record.hpp"

namespace qel::wire::detail {

// The codec that a type's declaration gives it. A Codec specialization that
// reads or writes a record in another way derives from it and so keeps the
// declared debug form (and whatever it does not replace).
template <class T>
using DeclaredCodec = json::detail::DescribedCodec<T, std::remove_cvref_t<decltype(json::description<T>)>>;

// A list field that is written only when it holds an entry.
template <class T>
struct OmitEmpty : json::Codec<std::vector<T>> {
  static bool is_absent(const std::vector<T>& v) { return v.empty(); }
};

// A flag field that is written only when it is true.
struct OmitFalse : json::Codec<bool> {
  static bool is_absent(bool v) { return !v; }
};

// Reads a held value through its wire form W: the wire record is read, then
// turned into the held value by `convert`, which returns the value or a
// qel::Result of it. A failed conversion fails the read with the error's
// message; the enclosing container gives it a position.
template <class W, class H, class Convert>
bool read_held(json::Reader& r, H& out, Convert convert) {
  W wire{};
  if (!json::read(r, wire)) return false;
  auto held = convert(std::move(wire));
  if constexpr (requires { held.ok(); }) {
    if (!held.ok()) return r.fail(std::move(held).error().message);
    out = std::move(held).value();
  } else {
    out = std::move(held);
  }
  return true;
}

template <class W, class H, class Convert>
bool read_held(const json::BufferedValue& v, H& out, json::Error& e, Convert convert) {
  W wire{};
  if (!json::read(v, wire, e)) return false;
  auto held = convert(std::move(wire));
  if constexpr (requires { held.ok(); }) {
    if (!held.ok()) {
      e = json::Error{std::move(held).error().message, std::nullopt};
      return false;
    }
    out = std::move(held).value();
  } else {
    out = std::move(held);
  }
  return true;
}

}  // namespace qel::wire::detail
