#pragma once
// Duration: a span of time in whole seconds and nanoseconds, as records carry
// it on the wire.
//
// JSON form: {"secs": S, "nanos": N} or [S, N]; S a u64, N a u32. Both keys
// are required and no other key is allowed ("unknown field `k`, expected
// `secs` or `nanos`"); a key given twice is a duplicate field; when both are
// missing, `secs` is named. An array with too few elements fails with
// "invalid length i, expected struct Duration", one with too many as trailing
// characters; any other value with "invalid type: ..., expected struct
// Duration". On reading, whole seconds held in the nanoseconds are carried
// into the seconds (1 s and 2500000000 ns read as 3.5 s); when that carry
// overflows the seconds the read fails with "overflow deserializing
// Duration". Written as the object. Debug form: 3.5s, 250ms, 0ns (json/debug.hpp).

#include <cstdint>
#include <string>

#include "json/codec.hpp"

namespace qel::json {

struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // below 1000000000 once read
  friend bool operator==(const Duration&, const Duration&) = default;
};

template <>
struct Codec<Duration> {
  static bool read(Reader& r, Duration& out);
  static bool read(const BufferedValue& v, Duration& out, Error& e);
  static void write(std::string& out, const Duration& v);
  static void debug(std::string& out, const Duration& v);
};

}  // namespace qel::json
