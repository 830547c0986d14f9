// Float and integer formatting for the writer, the debug forms and the error texts.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "json/debug.hpp"
#include "json/detail/number_format.hpp"
#include "json/writer.hpp"

namespace qel::json {
namespace {

// Shortest round-trip decimal digits of a finite, non-zero magnitude and the
// power of ten of its first digit: value = 0.d1d2d3... * 10^(exp + 1).
struct Digits {
  char d[32];
  int len = 0;
  int exp = 0;  // scientific exponent: d1.d2d3... * 10^exp
};

Digits shortest(double magnitude) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  (void)ec;  // 64 bytes always suffice for a double
  Digits r;
  const char* p = buf;
  while (p < end && *p != 'e') {
    if (*p != '.') r.d[r.len++] = *p;
    ++p;
  }
  int sign = 1;
  ++p;  // 'e'
  if (p < end && (*p == '+' || *p == '-')) {
    sign = *p == '-' ? -1 : 1;
    ++p;
  }
  int e = 0;
  while (p < end) e = e * 10 + (*p++ - '0');
  r.exp = sign * e;
  while (r.len > 1 && r.d[r.len - 1] == '0') --r.len;  // to_chars gives none, be safe
  return r;
}

void append_exponent(std::string& out, int e) {
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, e);
  (void)ec;
  out.append(buf, end);
}

// Every digit written out, no exponent: 1e20 -> "100000000000000000000".
void plain_digits(std::string& out, const Digits& g) {
  const int kk = g.exp + 1;  // digits before the point
  if (kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(g.d, static_cast<std::size_t>(g.len));
  } else if (kk >= g.len) {
    out.append(g.d, static_cast<std::size_t>(g.len));
    out.append(static_cast<std::size_t>(kk - g.len), '0');
  } else {
    out.append(g.d, static_cast<std::size_t>(kk));
    out += '.';
    out.append(g.d + kk, static_cast<std::size_t>(g.len - kk));
  }
}

void exponent_form(std::string& out, const Digits& g) {
  out += g.d[0];
  if (g.len > 1) {
    out += '.';
    out.append(g.d + 1, static_cast<std::size_t>(g.len - 1));
  }
  out += 'e';
  append_exponent(out, g.exp);
}

}  // namespace

void write_unsigned(std::string& out, std::uint64_t n) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  (void)ec;
  out.append(buf, end);
}

void write_signed(std::string& out, std::int64_t n) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  (void)ec;
  out.append(buf, end);
}

void write_float(std::string& out, double f) {
  if (!std::isfinite(f)) {
    out += "null";
    return;
  }
  if (std::signbit(f)) out += '-';
  if (f == 0) {
    out += "0.0";
    return;
  }
  const Digits g = shortest(std::fabs(f));
  const int kk = g.exp + 1;
  if (kk >= g.len && kk <= 16) {  // 1234e7 -> 12340000000.0
    plain_digits(out, g);
    out += ".0";
  } else if (kk > 0 && kk <= 16) {  // 12.34
    plain_digits(out, g);
  } else if (kk > -5 && kk <= 0) {  // 0.001234
    plain_digits(out, g);
  } else {  // 1e16, 1.234e-7
    exponent_form(out, g);
  }
}

void debug_unsigned(std::string& out, std::uint64_t n) { write_unsigned(out, n); }
void debug_signed(std::string& out, std::int64_t n) { write_signed(out, n); }

// NaN, the sign and infinity, as both renderings below write them; true when
// nothing is left to write.
static bool float_sign_and_special(std::string& out, double f) {
  if (std::isnan(f)) {
    out += "NaN";
    return true;
  }
  if (std::signbit(f)) out += '-';
  if (std::isinf(f)) {
    out += "inf";
    return true;
  }
  return false;
}

void debug_float(std::string& out, double f) {
  if (float_sign_and_special(out, f)) return;
  if (f == 0) {
    out += "0.0";
    return;
  }
  const double m = std::fabs(f);
  const Digits g = shortest(m);
  if (m < 1e-4 || m >= 1e16) {
    exponent_form(out, g);
    return;
  }
  plain_digits(out, g);
  if (g.exp + 1 >= g.len) out += ".0";
}

namespace detail {

void float_display(std::string& out, double f) {
  if (float_sign_and_special(out, f)) return;
  if (f == 0) {
    out += '0';
    return;
  }
  plain_digits(out, shortest(std::fabs(f)));
}
}  // namespace detail
}  // namespace qel::json
