// The pull reader. Positions follow one rule throughout: an error "here" is
// placed at the byte the reader stands on (after what it consumed), an error
// "at the peek" one byte further (after the byte it looked at), never past the
// end of the text.

#include "json/reader.hpp"

#include <emmintrin.h>  // SSE2, part of every x86-64 processor

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "json/detail/utf8.hpp"

namespace qel::json {
namespace {

// The syntax error texts. Only the first failure a Reader records is kept (failed_), so later
// texts are dropped.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// The bytes of a string's text that the scanners below stop at: the end of a
// plain run is a quote, a backslash or a control; the reader also stops at
// the first byte of a multi-byte character to check it.
enum class Stop : std::uint8_t { Syntax, SyntaxAndNonAscii };

// This table drives scan_string's byte-by-byte tail: true for 0x00 to 0x1F, the quote and the
// backslash. Bytes of 0x80 and above are tested apart, because only one Stop mode stops at them.
constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> t{};
  for (int i = 0; i < 0x20; ++i) t[static_cast<std::size_t>(i)] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

// The first byte at or after p that stops the scan, or end. Sixteen bytes at a
// time while that many remain.
template <Stop kStop>
inline const char* scan_string(const char* p, const char* end) noexcept {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  // The wide loop runs only while sixteen bytes remain, so the unaligned load never reads past
  // end.
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A control is a byte v with max(v, 0x1F) == 0x1F (unsigned).
    __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                _mm_cmpeq_epi8(_mm_max_epu8(v, last_control), last_control));
    // A byte of 0x80 or above has its top bit set already.
    if constexpr (kStop == Stop::SyntaxAndNonAscii) stop = _mm_or_si128(stop, v);
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    // movemask yields one bit per byte, in order. A quote at offset 5 sets bit 5, and countr_zero
    // then returns p + 5.
    if (mask != 0) return p + std::countr_zero(mask);
    p += 16;
  }
  // Fewer than sixteen bytes are left here, and the same stops are tested one byte at a time.
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (kStringStop[c] || (kStop == Stop::SyntaxAndNonAscii && c >= 0x80)) break;
  }
  return p;
}

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Found Number::found() const {
  switch (kind) {
    case Kind::Unsigned: return Found::of_unsigned(u);
    case Kind::Signed: return Found::of_signed(i);
    case Kind::Float: break;
  }
  return Found::of_float(f);
}

Reader::Reader(std::string_view text) noexcept
    : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

// Skips space, line feed, tab and carriage return by moving p_. The next byte is returned as 0 to
// 255, so -1 can only mean the end.
int Reader::peek_past_blanks() noexcept {
  while (p_ < end_) {
    const char c = *p_;
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++p_;
  }
  return -1;
}

Position Reader::position_of(const char* at) const noexcept {
  Position pos;
  const char* line_start = begin_;
  for (const char* q = begin_; q < at; ++q) {
    if (*q == '\n') {
      ++pos.line;
      line_start = q + 1;
    }
  }
  pos.column = static_cast<std::uint64_t>(at - line_start);
  return pos;
}

// The first failure wins: later calls keep error_ as it is but still return false, so callers can
// stop with return syntax_at(...).
bool Reader::syntax_at(std::string_view text, const char* at) {
  if (!failed_) {
    failed_ = true;
    error_ = Error{std::string(text), position_of(at)};
  }
  return false;
}

// Records the text with no position, for errors found after a value was read;
// place_error_after_object or place_error_after_array can add one later.
bool Reader::fail(std::string text) {
  if (!failed_) {
    failed_ = true;
    error_ = Error{std::move(text), std::nullopt};
  }
  return false;
}

bool Reader::fail_here(std::string text) {
  if (!failed_) {
    failed_ = true;
    error_ = Error{std::move(text), position_of(p_)};
  }
  return false;
}

bool Reader::eof_value() { return syntax_peek(kEofValue); }
bool Reader::expected_value() { return syntax_peek(kExpectedValue); }

// Acts only on a failed reader whose error has no position yet. Stepping over a '}' puts the
// position just past the object.
void Reader::place_error_after_object() {
  if (!failed_ || error_.at) return;
  if (peek() == '}') ++p_;
  error_.at = position_of(p_);
}

void Reader::place_error_after_array() {
  if (!failed_ || error_.at) return;
  const int c = peek();
  if (c == ']') {
    ++p_;
  } else if (c == ',') {
    ++p_;
    (void)peek();
  }
  error_.at = position_of(p_);
}

// Matches the rest of a literal after its first letter. Because p_ has already advanced, a
// mismatch is placed after the wrong byte: "nul!" fails after the '!'.
bool Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (p_ == end_) return syntax_here(kEofValue);
    if (*p_++ != expected) return syntax_here(kExpectedIdent);
  }
  return true;
}

bool Reader::decode_hex(std::uint16_t& out) {
  // With fewer than four bytes left, the reader jumps to the end, so the EOF error is placed at
  // the end of the text.
  if (end_ - p_ < 4) {
    p_ = end_;
    return syntax_here(kEofString);
  }
  unsigned n = 0;
  for (int k = 0; k < 4; ++k) {
    const int v = hex_value(*p_++);
    if (v < 0) return syntax_here(kInvalidEscape);
    // The four hex digits build the value one nibble at a time: "00e9" gives 0xE9.
    n = n << 4 | static_cast<unsigned>(v);
  }
  out = static_cast<std::uint16_t>(n);
  return true;
}

// After the backslash; appends the decoded character to scratch_.
bool Reader::parse_escape() {
  if (p_ == end_) return syntax_here(kEofString);
  switch (*p_++) {
    case '"': scratch_ += '"'; return true;
    case '\\': scratch_ += '\\'; return true;
    case '/': scratch_ += '/'; return true;
    case 'b': scratch_ += '\b'; return true;
    case 'f': scratch_ += '\f'; return true;
    case 'n': scratch_ += '\n'; return true;
    case 'r': scratch_ += '\r'; return true;
    case 't': scratch_ += '\t'; return true;
    case 'u': break;
    default: return syntax_here(kInvalidEscape);
  }
  std::uint16_t n1 = 0;
  if (!decode_hex(n1)) return false;
  // A value from DC00 to DFFF cannot open a pair and is refused with the surrogate text.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return syntax_here(kLoneLeadingSurrogate);
  char32_t c = n1;
  if (n1 >= 0xD800 && n1 <= 0xDBFF) {
    // A value from D800 to DBFF must be followed at once by a backslash and 'u'; anything else
    // there fails.
    for (char want : {'\\', 'u'}) {
      if (p_ == end_) return syntax_here(kEofString);
      if (*p_++ != want) return syntax_here(kUnexpectedEndOfHexEscape);
    }
    std::uint16_t n2 = 0;
    if (!decode_hex(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return syntax_here(kLoneLeadingSurrogate);
    // The pair is combined into one code point: D83D then DE00 give ((0x3D << 10) | 0x200) +
    // 0x10000 = 0x1F600.
    c = ((char32_t{n1} - 0xD800) << 10 | (char32_t{n2} - 0xDC00)) + 0x10000;
  }
  detail::append_utf8(scratch_, c);
  return true;
}

// After the opening quote. Plain runs are checked and copied whole; escapes
// are decoded into scratch_ behind the run before them. A malformed UTF-8
// sequence is remembered and reported after the closing quote, so that an
// error further on in the string is the one reported.
bool Reader::parse_str(std::string_view& out) {
  if (end_ - p_ >= 16) {
    // A short plain string (most keys and many values): its closing quote
    // within sixteen bytes, before anything else that stops a plain run.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
    const auto quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))));
    const __m128i last_control = _mm_set1_epi8(0x1F);
    // Collects backslashes, controls and, through the top bit of v itself, any byte of 0x80 or
    // above; each of these needs the general loop.
    const __m128i others = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')), v),
                                        _mm_cmpeq_epi8(_mm_max_epu8(v, last_control), last_control));
    // quotes & -quotes keeps only the lowest quote bit, and subtracting one leaves the bits of the
    // bytes before it. A quote at bit 3 gives 0b0111.
    const auto before_quote = (quotes & (0u - quotes)) - 1;
    if (quotes != 0 && (static_cast<unsigned>(_mm_movemask_epi8(others)) & before_quote) == 0) {
      const auto length = static_cast<std::size_t>(std::countr_zero(quotes));
      // No copy is made: out views the text itself, and p_ moves past the closing quote.
      out = std::string_view(p_, length);
      p_ += length + 1;
      return true;
    }
  }
  // scratch_ is filled only once an escape is met; until then out will view the text directly.
  scratch_.clear();
  bool escaped = false;
  bool malformed = false;
  const char* start = p_;
  for (;;) {
    p_ = scan_string<Stop::SyntaxAndNonAscii>(p_, end_);
    if (p_ == end_) return syntax_here(kEofString);
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      if (!escaped) {
        out = std::string_view(start, static_cast<std::size_t>(p_ - start));
      } else {
        scratch_.append(start, p_);
        // An escaped string is returned as a view of scratch_, which stays valid until the next
        // parse clears it.
        out = scratch_;
      }
      ++p_;
      // The malformed-sequence error is placed after the closing quote, and is raised only once
      // the whole string has been checked for other errors.
      if (malformed) return syntax_here(kInvalidCodePoint);
      return true;
    }
    if (c >= 0x80) {
      const std::size_t length = detail::utf8_sequence_length(reinterpret_cast<const unsigned char*>(p_),
                                                              reinterpret_cast<const unsigned char*>(end_));
      malformed = malformed || length == 0;
      // A malformed byte is stepped over alone and scanning goes on, so one bad byte does not hide
      // later syntax errors.
      p_ += length == 0 ? 1 : length;
      continue;
    }
    if (c == '\\') {
      scratch_.append(start, p_);
      escaped = true;
      ++p_;
      if (!parse_escape()) return false;
      start = p_;
      continue;
    }
    // Only a control byte can be left here; stepping over it places the error after it.
    ++p_;
    return syntax_here(kControlCharacter);
  }
}

// After the opening quote; checks the syntax of the string only.
bool Reader::ignore_str() {
  for (;;) {
    p_ = scan_string<Stop::Syntax>(p_, end_);
    if (p_ == end_) return syntax_here(kEofString);
    if (*p_ == '"') {
      ++p_;
      return true;
    }
    if (*p_ != '\\') return syntax_here(kControlCharacter);
    ++p_;
    if (p_ == end_) return syntax_here(kEofString);
    switch (*p_++) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
      case 'u': {
        std::uint16_t ignored = 0;
        if (!decode_hex(ignored)) return false;
        break;
      }
      default: return syntax_here(kInvalidEscape);
    }
  }
}

// At the first digit, after a '-' for a negative number.
bool Reader::parse_number(bool positive, Number& out) {
  // start includes a leading '-', so from_chars below sees the sign.
  const char* const start = positive ? p_ : p_ - 1;
  if (p_ == end_) return syntax_here(kEofValue);
  const char first = *p_++;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t significand = 0;
  bool too_long = false;  // the integer part does not fit 64 bits
  const char* int_begin = p_ - 1;
  if (first == '0') {
    // A zero cannot start a longer integer part, so "01" fails at the peek.
    if (p_ < end_ && is_digit(*p_)) return syntax_peek(kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    while (p_ < end_ && is_digit(*p_)) ++p_;
    // Nineteen digits always fit 64 bits; a longer run is checked digit by digit.
    constexpr std::ptrdiff_t kAlwaysFits = 19;
    // Runs of nineteen digits or fewer skip the test. Among twenty-digit runs,
    // 18446744073709551615 fits, while 18446744073709551616 reaches significand kMax / 10 with a
    // digit 6 above kMax % 10 = 5, which sets too_long.
    for (const char* q = int_begin; q < p_; ++q) {
      const auto digit = static_cast<std::uint64_t>(*q - '0');
      if (p_ - int_begin > kAlwaysFits &&
          (significand > kMax / 10 || (significand == kMax / 10 && digit > kMax % 10))) {
        too_long = true;
        break;
      }
      significand = significand * 10 + digit;
    }
  } else {
    return syntax_here(kInvalidNumber);
  }
  const char* const int_end = p_;
  const char* frac_begin = p_;
  const char* frac_end = p_;
  bool is_float = false;
  if (p_ < end_ && *p_ == '.') {
    is_float = true;
    frac_begin = ++p_;
    while (p_ < end_ && is_digit(*p_)) ++p_;
    frac_end = p_;
    // A point needs a digit after it: "1.x" is an invalid number, and "1." at the end of the text
    // is an EOF.
    if (frac_begin == frac_end) return syntax_peek(p_ < end_ ? kInvalidNumber : kEofValue);
  }
  std::int64_t exponent = 0;
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    is_float = true;
    ++p_;
    bool negative_exponent = false;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) negative_exponent = *p_++ == '-';
    if (p_ == end_) return syntax_here(kEofValue);
    if (!is_digit(*p_++)) return syntax_here(kInvalidNumber);
    exponent = p_[-1] - '0';
    bool nonzero = first != '0';
    // nonzero tells whether any digit before the exponent is not zero; below, that decides whether
    // a huge exponent can overflow.
    for (const char* q = frac_begin; q < frac_end && !nonzero; ++q) nonzero = *q != '0';
    while (p_ < end_ && is_digit(*p_)) {
      const std::int64_t next = exponent * 10 + (*p_++ - '0');
      if (next > std::numeric_limits<std::int32_t>::max()) {
        // An exponent beyond 32 bits: too large a number fails where it is
        // noticed; a tiny one (or a zero) is zero.
        if (nonzero && !negative_exponent) return syntax_here(kNumberOutOfRange);
        while (p_ < end_ && is_digit(*p_)) ++p_;
        out = Number{Number::Kind::Float, 0, 0, positive ? 0.0 : -0.0};
        return true;
      }
      exponent = next;
    }
    if (negative_exponent) exponent = -exponent;
  }
  // Integers that fit stay exact: positive ones as unsigned, and negative ones as signed when they
  // fit.
  if (!is_float && !too_long) {
    if (positive) {
      out = Number{Number::Kind::Unsigned, significand, 0, 0};
    } else if (significand == 0) {
      // "-0" has no signed form that keeps its sign, so it becomes the float -0.0.
      out = Number{Number::Kind::Float, 0, 0, -0.0};
    } else if (significand <= (std::uint64_t{1} << 63)) {
      out = Number{Number::Kind::Signed, 0, static_cast<std::int64_t>(~significand + 1), 0};
    } else {
      out = Number{Number::Kind::Float, 0, 0, -static_cast<double>(significand)};
    }
    return true;
  }
  double value = 0;
  // Floats, and integers too long for 64 bits, are parsed from the original text, sign included.
  const auto [ptr, ec] = std::from_chars(start, p_, value);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) {
    // Too large fails; too small is zero. Decide by the power of ten of the
    // first non-zero digit.
    std::int64_t magnitude = 0;
    if (first != '0') {
      // magnitude is the power of ten of the first non-zero digit. "1234e400" gives 3 + 400 = 403
      // and fails; "0.00012e-400" skips three zeros, giving -400 - 3 - 1 = -404, and reads as
      // zero.
      magnitude = (int_end - int_begin - 1) + exponent;
    } else {
      const char* q = frac_begin;
      while (q < frac_end && *q == '0') ++q;
      if (q == frac_end) magnitude = -1;  // all zeros: cannot overflow
      else magnitude = exponent - (q - frac_begin) - 1;
    }
    if (magnitude > 0) return syntax_here(kNumberOutOfRange);
    value = positive ? 0.0 : -0.0;
  } else if (ec != std::errc()) {
    return syntax_here(kInvalidNumber);
  }
  out = Number{Number::Kind::Float, 0, 0, value};
  return true;
}

// At the first digit or after a '-': checks the syntax of a number only.
bool Reader::ignore_number() {
  // Unlike parse_number, an empty number at the end of the text reports invalid number.
  if (p_ == end_) return syntax_here(kInvalidNumber);
  const char first = *p_++;
  if (first == '0') {
    if (p_ < end_ && is_digit(*p_)) return syntax_peek(kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    while (p_ < end_ && is_digit(*p_)) ++p_;
  } else {
    return syntax_here(kInvalidNumber);
  }
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    const char* digits = p_;
    while (p_ < end_ && is_digit(*p_)) ++p_;
    if (p_ == digits) return syntax_peek(kInvalidNumber);
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) return syntax_here(kInvalidNumber);
    if (!is_digit(*p_++)) return syntax_here(kInvalidNumber);
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  return true;
}

bool Reader::read_null(const Expect& expected) {
  const int c = peek();
  if (c < 0) return eof_value();
  // Any other byte goes to invalid_type, which reads the offending value so that the error can
  // describe it.
  if (c != 'n') return invalid_type(expected);
  ++p_;
  return parse_ident("ull");
}

bool Reader::read_bool(bool& out, const Expect& expected) {
  const int c = peek();
  if (c < 0) return eof_value();
  if (c == 't') {
    ++p_;
    out = true;
    return parse_ident("rue");
  }
  if (c == 'f') {
    ++p_;
    out = false;
    return parse_ident("alse");
  }
  return invalid_type(expected);
}

bool Reader::read_number_after_blanks(Number& out, const Expect& expected) {
  const int c = peek();
  if (c < 0) return eof_value();
  if (c == '-') {
    ++p_;
    return parse_number(false, out);
  }
  if (is_digit(static_cast<char>(c))) return parse_number(true, out);
  return invalid_type(expected);
}

bool Reader::read_string_after_blanks(std::string_view& out, const Expect& expected) {
  const int c = peek();
  if (c < 0) return eof_value();
  if (c != '"') return invalid_type(expected);
  ++p_;
  return parse_str(out);
}

// Reads the offending scalar in full so that the error names it and is placed after it; a '[' or
// '{' is not consumed, so those errors stand at the bracket. Reading a bool from 5 gives invalid
// type: integer `5`, expected followed by the caller's form.
bool Reader::invalid_type(const Expect& expected) {
  const int c = peek();
  switch (c) {
    case 'n':
      ++p_;
      if (!parse_ident("ull")) return false;
      return fail_here(json::invalid_type(Found::null(), expected));
    case 't':
    case 'f':
      ++p_;
      if (!parse_ident(c == 't' ? "rue" : "alse")) return false;
      return fail_here(json::invalid_type(Found::of_bool(c == 't'), expected));
    case '"': {
      ++p_;
      std::string_view s;
      if (!parse_str(s)) return false;
      return fail_here(json::invalid_type(Found::of_string(s), expected));
    }
    case '[': return fail_here(json::invalid_type(Found::sequence(), expected));
    case '{': return fail_here(json::invalid_type(Found::map(), expected));
    default: break;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    if (c == '-') ++p_;
    Number n;
    if (!parse_number(c != '-', n)) return false;
    return fail_here(json::invalid_type(n.found(), expected));
  }
  return syntax_peek(kExpectedValue);
}

bool Reader::enter(const char* open) {
  // remaining_depth_ counts down with each container entered, and the one that brings it to zero
  // fails, its error placed one past the bracket. first_ lets the first item come without a comma.
  if (--remaining_depth_ == 0) return syntax_at(kRecursionLimit, open < end_ ? open + 1 : end_);
  p_ = open + 1;
  first_ = true;
  return true;
}

bool Reader::begin_object() {
  if (peek() != '{') return invalid_type("a map");
  return enter(p_);
}

bool Reader::begin_array() {
  if (peek() != '[') return invalid_type("a sequence");
  return enter(p_);
}

// Before a list's next element or an object's next key: End at `close`;
// else past the comma that must stand before every item but the first,
// Item with `c` the first character after it.
Step Reader::item_start_after_blanks(int close, std::string_view expected_comma_or_end, std::string_view eof,
                                     int& c) {
  c = peek();
  if (c == close) return Step::End;
  // A comma is taken only between items, so `[1 2]` fails at the '2' with expected `,` or `]`. A
  // leading comma passes here and is left for the element or key read to refuse.
  if (c == ',' && !first_) {
    ++p_;
    c = peek();
  } else if (c >= 0) {
    if (!first_) {
      (void)syntax_peek(expected_comma_or_end);
      return Step::Fail;
    }
  } else {
    (void)syntax_peek(eof);
    return Step::Fail;
  }
  first_ = false;
  return Step::Item;
}

Step Reader::next_element_after_blanks() {
  int c = 0;
  if (const Step step = item_start_after_blanks(']', kExpectedListCommaOrEnd, kEofList, c); step != Step::Item) {
    return step;
  }
  // After a comma, ']' means `[1,]`, a trailing comma; the end of the text there means a missing
  // value.
  if (c == ']') {
    (void)syntax_peek(kTrailingComma);
    return Step::Fail;
  }
  if (c < 0) {
    (void)syntax_peek(kEofValue);
    return Step::Fail;
  }
  return Step::Item;
}

Step Reader::next_key_after_blanks(std::string_view& key) {
  int c = 0;
  if (const Step step = item_start_after_blanks('}', kExpectedObjectCommaOrEnd, kEofObject, c); step != Step::Item) {
    return step;
  }
  if (c == '"') {
    ++p_;
    return parse_str(key) ? Step::Item : Step::Fail;
  }
  (void)syntax_peek(c == '}' ? kTrailingComma : c < 0 ? kEofValue : kKeyMustBeString);
  return Step::Fail;
}

bool Reader::key_colon_after_blanks() {
  const int c = peek();
  if (c == ':') {
    ++p_;
    return true;
  }
  return syntax_peek(c < 0 ? kEofObject : kExpectedColon);
}

// Leaves the innermost container: true past its closing `close`; otherwise
// `c` is the byte that stands there instead (-1 at the end).
bool Reader::leave_at(int close, int& c) {
  leave();
  // The container just closed counts as an item of the one around it, so that one's next item
  // needs a comma.
  first_ = false;
  c = peek();
  if (c != close) return false;
  ++p_;
  return true;
}

bool Reader::end_array() {
  int c = 0;
  if (leave_at(']', c)) return true;
  // A comma after the elements the caller read means more elements than it wanted, which is
  // trailing characters, unless ']' follows and it is a trailing comma. This is how [1,2,3] fails
  // for a Duration.
  if (c == ',') {
    ++p_;
    return syntax_peek(peek() == ']' ? kTrailingComma : kTrailingCharacters);
  }
  return syntax_peek(c < 0 ? kEofList : kTrailingCharacters);
}

bool Reader::end_object() {
  int c = 0;
  if (leave_at('}', c)) return true;
  return syntax_peek(c == ',' ? kTrailingComma : c < 0 ? kEofObject : kTrailingCharacters);
}

bool Reader::end_variant_object() {
  int c = 0;
  if (leave_at('}', c)) return true;
  return syntax_here(c < 0 ? kEofObject : kExpectedValue);
}

bool Reader::finish() {
  if (peek() >= 0) return syntax_peek(kTrailingCharacters);
  return true;
}

// Skips one value without recursion. skip_stack_ holds the containers outside the current one,
// frame is the container whose items are being read, and enclosing hands that container to the
// next pass after a key or comma.
bool Reader::skip_value() {
  skip_stack_.clear();
  char enclosing = 0;
  for (;;) {
    int c = peek();
    char frame = 0;
    switch (c) {
      case -1: return eof_value();
      case 'n': ++p_; if (!parse_ident("ull")) return false; break;
      case 't': ++p_; if (!parse_ident("rue")) return false; break;
      case 'f': ++p_; if (!parse_ident("alse")) return false; break;
      case '"': ++p_; if (!ignore_str()) return false; break;
      case '[':
      case '{':
        // Opening a container pushes the one it sits in, while its own kind travels in frame.
        if (enclosing) skip_stack_.push_back(enclosing);
        enclosing = 0;
        ++p_;
        frame = static_cast<char>(c);
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          if (c == '-') ++p_;
          if (!ignore_number()) return false;
          break;
        }
        return syntax_peek(kExpectedValue);
    }
    bool accept_comma = false;
    // A finished scalar returns to its container, or ends the skip when it stood alone; after it,
    // a comma or a close may follow.
    if (frame == 0) {
      if (enclosing) {
        frame = enclosing;
        enclosing = 0;
      } else if (!skip_stack_.empty()) {
        frame = skip_stack_.back();
        skip_stack_.pop_back();
      } else {
        return true;
      }
      accept_comma = true;
    }
    for (;;) {
      c = peek();
      if (c == ',' && accept_comma) {
        ++p_;
        break;
      }
      // A close pops back to the outer container, or ends the skip at the outermost one. `[]`
      // closes at once, because a close needs no item before it.
      if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
        ++p_;
        if (skip_stack_.empty()) return true;
        frame = skip_stack_.back();
        skip_stack_.pop_back();
        accept_comma = true;
        continue;
      }
      if (c < 0) return syntax_peek(frame == '[' ? kEofList : kEofObject);
      if (accept_comma) return syntax_peek(frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
      // A freshly opened container that is not empty falls through to read its first item.
      break;
    }
    // Inside an object, each item is a string key and a colon before its value.
    if (frame == '{') {
      c = peek();
      if (c != '"') return syntax_peek(c < 0 ? kEofObject : kKeyMustBeString);
      ++p_;
      if (!ignore_str()) return false;
      c = peek();
      if (c != ':') return syntax_peek(c < 0 ? kEofObject : kExpectedColon);
      ++p_;
    }
    enclosing = frame;
  }
}

}  // namespace qel::json
