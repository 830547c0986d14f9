#pragma once
// Reader: a strict pull reader over one contiguous buffer.
//
// The reader walks the text once and knows its position; line and column are
// computed only when an error is made. Every operation that can fail returns a
// [[nodiscard]] bool (or Step::Fail); the first failure is kept in the reader
// (error()) and the reader must not be used for anything else afterwards.
//
// Nesting: each array or object entered takes one level of a budget of 128;
// 127 nested levels are read and opening the 128th fails with "recursion limit
// exceeded". skip_value() passes over a value of any depth without that limit
// and without recursion.
//
// Errors raised by checks above the syntax (a missing field, a value rule) are
// made with fail(), without a position: the innermost object or array being
// read gives them one when it unwinds (place_error_after_object / place_error_after_array), which
// places them where the reader stands after that container's closing bracket
// was looked for.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.hpp"

namespace qel::json {

struct Number {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  [[nodiscard]] Found found() const;
};

enum class [[nodiscard]] Step : std::uint8_t { Item, End, Fail };

class Reader {
 public:
  explicit Reader(std::string_view text) noexcept;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Skips blanks (space, tab, line feed, carriage return); the next byte, or -1 at the end.
  [[nodiscard]] int peek() noexcept {
    if (p_ < end_ && static_cast<unsigned char>(*p_) > ' ') return static_cast<unsigned char>(*p_);
    return peek_past_blanks();
  }
  [[nodiscard]] std::size_t offset() const noexcept { return static_cast<std::size_t>(p_ - begin_); }
  // Bytes of the text not read yet.
  [[nodiscard]] std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - p_); }

  // Scalars, each read from the next value; a value of another type fails with
  // "invalid type: <found>, expected <expected>".
  [[nodiscard]] bool read_null(const Expect& expected);  // null, the unit value
  [[nodiscard]] bool read_bool(bool& out, const Expect& expected = "a boolean");
  [[nodiscard]] bool read_number(Number& out, const Expect& expected) {
    // The usual case inline: a digit or '-' right where the reader stands.
    if (p_ < end_ && ((*p_ >= '0' && *p_ <= '9') || *p_ == '-')) {
      const bool positive = *p_ != '-';
      if (!positive) ++p_;
      return parse_number(positive, out);
    }
    return read_number_after_blanks(out, expected);
  }
  // The decoded text; valid until the next read.
  [[nodiscard]] bool read_string(std::string_view& out, const Expect& expected = "a string") {
    if (p_ < end_ && *p_ == '"') {  // the usual case inline
      ++p_;
      return parse_str(out);
    }
    return read_string_after_blanks(out, expected);
  }

  // (The whole next value into a BufferedValue: read_value() of value.hpp.)
  // Passes over the next value after checking that it is well-formed JSON.
  [[nodiscard]] bool skip_value();

  // Objects: begin_object() enters the "{" that peek() showed; next_key() gives
  // each key (Step::End at the closing brace, which end_object() consumes);
  // key_colon() reads the ":" before the key's value.
  [[nodiscard]] bool begin_object();
  [[nodiscard]] Step next_key(std::string_view& key) {
    // The usual case inline: the key's quote right after the comma (or first).
    if (p_ < end_) {
      const char* quote = first_ ? p_ : p_ + 1;
      if (quote < end_ && *quote == '"' && (first_ || *p_ == ',')) {
        p_ = quote + 1;
        first_ = false;
        return parse_str(key) ? Step::Item : Step::Fail;
      }
    }
    return next_key_after_blanks(key);
  }
  [[nodiscard]] bool key_colon() {
    if (p_ < end_ && *p_ == ':') {
      ++p_;
      return true;
    }
    return key_colon_after_blanks();
  }
  [[nodiscard]] bool end_object();
  // Arrays: begin_array() enters the "[" that peek() showed; next_element()
  // stands before each element (Step::End at the closing bracket).
  [[nodiscard]] bool begin_array();
  [[nodiscard]] Step next_element() {
    // The usual case inline: a value's first byte right after the comma (or first).
    if (p_ < end_) {
      const char* at = first_ ? p_ : p_ + 1;
      if (at < end_ && static_cast<unsigned char>(*at) > ' ' && *at != ']' && (first_ || *p_ == ',')) {
        p_ = at;
        first_ = false;
        return Step::Item;
      }
    }
    return next_element_after_blanks();
  }
  [[nodiscard]] bool end_array();
  // The "}" closing a one-entry object that names an enumeration variant:
  // anything else there fails with "expected value" at that byte.
  [[nodiscard]] bool end_variant_object();

  // After the document's value: only blanks may follow ("trailing characters").
  [[nodiscard]] bool finish();

  // Failures. Each returns false so that a reader can `return r.fail(...)`.
  bool fail(std::string text);                // no position yet (see above)
  bool fail_here(std::string text);           // at the current position
  bool invalid_type(const Expect& expected);  // the next value is consumed and named as found
  bool eof_value();                           // "EOF while parsing a value"
  bool expected_value();                      // "expected value", after the next byte
  // Give a position-less failure the one its container gives it (see above).
  void place_error_after_object();
  void place_error_after_array();

  [[nodiscard]] bool failed() const noexcept { return failed_; }
  [[nodiscard]] const Error& error() const& noexcept { return error_; }
  [[nodiscard]] Error take_error() { return std::move(error_); }

 private:
  int peek_past_blanks() noexcept;
  bool key_colon_after_blanks();
  bool read_number_after_blanks(Number& out, const Expect& expected);
  bool read_string_after_blanks(std::string_view& out, const Expect& expected);
  Step item_start_after_blanks(int close, std::string_view expected_comma_or_end, std::string_view eof, int& c);
  Step next_key_after_blanks(std::string_view& key);
  Step next_element_after_blanks();
  bool syntax_at(std::string_view text, const char* at);
  bool syntax_here(std::string_view text) { return syntax_at(text, p_); }
  bool syntax_peek(std::string_view text) { return syntax_at(text, p_ < end_ ? p_ + 1 : end_); }
  bool parse_ident(std::string_view rest);
  bool parse_str(std::string_view& out);
  bool parse_escape();
  bool decode_hex(std::uint16_t& out);
  bool ignore_str();
  bool parse_number(bool positive, Number& out);
  bool ignore_number();
  bool enter(const char* open);
  void leave() noexcept { ++remaining_depth_; }
  bool leave_at(int close, int& c);
  [[nodiscard]] Position position_of(const char* at) const noexcept;

  const char* begin_;
  const char* p_;
  const char* end_;
  unsigned remaining_depth_ = 128;
  bool failed_ = false;
  bool first_ = false;  // no member or element read yet in the innermost container
  std::string scratch_;
  std::vector<char> skip_stack_;
  Error error_;
};

}  // namespace qel::json
