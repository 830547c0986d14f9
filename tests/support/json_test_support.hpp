#pragma once
// Helpers shared by the JSON tests: a read's outcome as one comparable text.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "json/record.hpp"

namespace jt {

struct Case {
  std::string_view input;
  std::string_view expected;  // "= <debug form>" for a value, else the error's display text
};

// "= <debug form>" or the error display ("<text> at line L column C").
template <class T>
std::string outcome(const qel::json::Result<T>& r) {
  if (!r.ok()) return r.error().display();
  return "= " + qel::json::debug_string(*r);
}

template <class T>
std::string read_text(std::string_view input) {
  return outcome(qel::json::from_json<T>(input));
}

// The value read from a buffered value (the input is parsed first).
template <class T>
std::string read_buffered(std::string_view input) {
  auto v = qel::json::parse(input);
  if (!v.ok()) return "parse: " + v.error().display();
  return outcome(qel::json::from_value<T>(*v));
}

// The value read from text and written back ("= <json>"), or the error display.
template <class T>
std::string rewritten(std::string_view input) {
  auto value = qel::json::from_json<T>(input);
  if (!value.ok()) return value.error().display();
  return "= " + qel::json::to_json(*value);
}

template <class T>
void expect_rewritten(std::span<const Case> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    EXPECT_EQ(rewritten<T>(c.input), c.expected);
  }
}

template <class T>
void expect_text_cases(std::span<const Case> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    EXPECT_EQ(read_text<T>(c.input), c.expected);
  }
}

template <class T>
void expect_buffered_cases(std::span<const Case> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    EXPECT_EQ(read_buffered<T>(c.input), c.expected);
  }
}

}  // namespace jt
