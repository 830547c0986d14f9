/*
 * Reads a Duration from the pull reader or from a buffered value, and writes and renders it. Both
 * read paths accept the object form or a two-element array, collect the two parts, and pass them
 * through normalize, which carries whole seconds out of the nanoseconds; in the object form,
 * complete first names any missing key. A streaming failure recorded without a position gets one
 * from place_error_after_object or place_error_after_array, which leave an already placed error as
 * it is.
 */
#include "json/duration.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace qel::json {
namespace {

constexpr std::string_view kExpected = "struct Duration";
constexpr std::array<std::string_view, 2> kKeys = {"secs", "nanos"};
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

// The carry of whole seconds out of the nanoseconds; empty text on success.
std::string normalize(std::uint64_t secs, std::uint32_t nanos, Duration& out) {
  // A u32 holds at most four whole seconds of nanoseconds, so carry is 0 to 4. For example, secs 1
  // and nanos 2500000000 give carry 2 and Duration{3, 500000000}; the test refuses exactly the
  // cases where secs + carry would wrap.
  const std::uint64_t carry = nanos / kNanosPerSecond;
  if (secs > UINT64_MAX - carry) return "overflow deserializing Duration";
  out = Duration{secs + carry, nanos % kNanosPerSecond};
  return {};
}

// 0 for "secs", 1 for "nanos", -1 for any other key.
int key_slot(std::string_view key) {
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (kKeys[i] == key) return static_cast<int>(i);
  }
  return -1;
}

// The first missing key, then the carry.
std::string complete(const std::optional<std::uint64_t>& secs, const std::optional<std::uint32_t>& nanos,
                     Duration& out) {
  // secs is checked first, so an object with neither key names `secs`.
  if (!secs) return missing_field(kKeys[0]);
  if (!nanos) return missing_field(kKeys[1]);
  return normalize(*secs, *nanos, out);
}

bool read_object(Reader& r, Duration& out) {
  if (!r.begin_object()) return false;
  std::optional<std::uint64_t> secs;
  std::optional<std::uint32_t> nanos;
  for (;;) {
    std::string_view key;
    const Step step = r.next_key(key);
    if (step == Step::Fail) return false;
    if (step == Step::End) break;
    const int slot = key_slot(key);
    std::string refused;
    // The key is judged before its colon is read, so an unknown or repeated key fails with the
    // reader standing just after the key.
    if (slot < 0) {
      refused = unknown_field(key, kKeys);
    } else if (slot == 0 ? secs.has_value() : nanos.has_value()) {
      refused = duplicate_field(key);
    }
    if (!refused.empty()) {
      (void)r.fail(std::move(refused));
      r.place_error_after_object();
      return false;
    }
    if (!r.key_colon()) return false;
    // emplace makes the slot present before its value is read, and that is what the duplicate test
    // above sees when the key comes again.
    const bool ok = slot == 0 ? Codec<std::uint64_t>::read(r, secs.emplace())
                              : Codec<std::uint32_t>::read(r, nanos.emplace());
    if (!ok) {
      r.place_error_after_object();
      return false;
    }
  }
  std::string error = complete(secs, nanos, out);
  if (error.empty()) return r.end_object();
  (void)r.fail(std::move(error));
  r.place_error_after_object();
  return false;
}

bool read_array(Reader& r, Duration& out) {
  if (!r.begin_array()) return false;
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  // Exactly two elements are read here; a third is not looked at, but end_array then fails with
  // trailing characters.
  for (std::uint64_t i = 0; i < 2; ++i) {
    const Step step = r.next_element();
    if (step == Step::Fail) return false;
    const bool ok = step == Step::Item && (i == 0 ? Codec<std::uint64_t>::read(r, secs)
                                                  : Codec<std::uint32_t>::read(r, nanos));
    if (!ok) {
      // Only an early End needs a new text, since a failed element read has already recorded its
      // own. For example, [5] ends at i = 1 and gives invalid length 1, expected struct Duration.
      if (step == Step::End) (void)r.fail(invalid_length(i, kExpected));
      r.place_error_after_array();
      return false;
    }
  }
  std::string error = normalize(secs, nanos, out);
  if (error.empty()) return r.end_array();
  (void)r.fail(std::move(error));
  r.place_error_after_array();
  return false;
}

}  // namespace

bool Codec<Duration>::read(Reader& r, Duration& out) {
  const int c = r.peek();
  if (c < 0) return r.eof_value();
  if (c == '{') return read_object(r, out);
  if (c == '[') return read_array(r, out);
  return r.invalid_type(kExpected);
}

bool Codec<Duration>::read(const BufferedValue& v, Duration& out, Error& e) {
  if (v.kind() == BufferedValue::Kind::Object) {
    std::optional<std::uint64_t> secs;
    std::optional<std::uint32_t> nanos;
    for (const auto& [key, item] : v.as_object()) {
      const int slot = key_slot(key);
      if (slot < 0) return detail::fail(e, unknown_field(key, kKeys));
      if (slot == 0 ? secs.has_value() : nanos.has_value()) return detail::fail(e, duplicate_field(key));
      const bool ok = slot == 0 ? Codec<std::uint64_t>::read(item, secs.emplace(), e)
                                : Codec<std::uint32_t>::read(item, nanos.emplace(), e);
      if (!ok) return false;
    }
    std::string error = complete(secs, nanos, out);
    return error.empty() || detail::fail(e, std::move(error));
  }
  if (v.kind() == BufferedValue::Kind::Array) {
    const auto& items = v.as_array();
    // A short array names the struct, while a long one names the count, so three items give
    // invalid length 3, expected 2 elements in sequence.
    if (items.size() < 2) return detail::fail(e, invalid_length(items.size(), kExpected));
    if (items.size() > 2) return detail::fail(e, invalid_length(items.size(), Expect(elements_in_sequence(2))));
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;
    if (!Codec<std::uint64_t>::read(items[0], secs, e) || !Codec<std::uint32_t>::read(items[1], nanos, e))
      return false;
    std::string error = normalize(secs, nanos, out);
    return error.empty() || detail::fail(e, std::move(error));
  }
  return detail::fail(e, invalid_type(found_of(v), kExpected));
}

void Codec<Duration>::write(std::string& out, const Duration& v) {
  // Always both keys, in this order; nanos is written as held, without the carry that reading
  // applies.
  out += "{\"secs\":";
  write_unsigned(out, v.secs);
  out += ",\"nanos\":";
  write_unsigned(out, v.nanos);
  out += '}';
}

void Codec<Duration>::debug(std::string& out, const Duration& v) { debug_duration(out, v.secs, v.nanos); }

}  // namespace qel::json
