#pragma once
// A count of the "size" kind (a queue depth, a pool size, a number of
// findings): an unsigned 64-bit integer on the wire like any counter, whose
// reader errors name "usize" rather than "u64" ("invalid value: integer
// `-1`, expected usize"; a fraction, an exponent or a number beyond 64 bits
// is an invalid type). Used as a field codec: .codec<SizeCount>().

#include <cstdint>
#include <string>

#include "json/codec.hpp"

namespace qel::status {

struct SizeCount {
  static bool read(json::Reader& r, std::uint64_t& out) {
    json::Number n;
    if (!r.read_number(n, "usize")) return false;
    switch (n.kind) {
      case json::Number::Kind::Unsigned: out = n.u; return true;
      case json::Number::Kind::Signed:
        return r.fail_here(json::invalid_value(json::Found::of_signed(n.i), "usize"));
      case json::Number::Kind::Float: break;
    }
    return r.fail_here(json::invalid_type(json::Found::of_float(n.f), "usize"));
  }
  static void debug(std::string& out, std::uint64_t v) { json::write_unsigned(out, v); }
};

}  // namespace qel::status
