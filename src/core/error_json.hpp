#pragma once
// The JSON and debug forms of error codes and error values, apart from
// core/error.hpp so that naming an error does not pull in the JSON engine.

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "json/record.hpp"

namespace qel {

// A code travels as its text name in a JSON string. Only a string is read
// (a number is "invalid type: integer `86`, expected a string"); a name that
// is no code fails the read with "unknown QEL error code: {input}". The debug
// form is the member name, unquoted: DaemonUnavailable.

namespace detail {
[[nodiscard]] json::RuleResult<QelErrorCode> error_code_rule(std::string_view name);
void debug_error_code(std::string& out, const QelErrorCode& code);
}  // namespace detail

constexpr auto describe_json(json::tag<QelErrorCode>) {
  return json::checked<QelErrorCode, std::string>("QelErrorCode", &detail::error_code_rule, &as_str)
      .debug_as(&detail::debug_error_code);
}

// The code's JSON string.
inline void serialize_error_code(std::string& out, QelErrorCode code) { json::write_json(out, code); }
// A code from the reader's next value; false with the reader's error.
[[nodiscard]] inline bool deserialize_error_code(json::Reader& reader, QelErrorCode& out) {
  return json::read(reader, out);
}
// A code from a value the reader has already buffered; false with `error` set.
[[nodiscard]] inline bool deserialize_error_code_from_content(const json::BufferedValue& value, QelErrorCode& out,
                                                              json::Error& error) {
  return json::read(value, out, error);
}

// JSON form, the error body: {"code": name, "message": text, "cause": text},
// "cause" left out when absent. Read from an object (keys in any order, null
// or no "cause" is none) or from an array of code, message and optionally
// cause ("struct QelError with 3 elements"); the message is kept byte for
// byte. Debug form: QelError { code: WaitTimeout, message: "...", cause: None }.
constexpr auto describe_json(json::tag<QelError>) {
  return json::record<QelError>("QelError", json::field("code", &QelError::code),
                                json::field("message", &QelError::message),
                                json::field("cause", &QelError::cause).defaulted());
}

// The error body appended to `out`.
inline void serialize_error_body(std::string& out, const QelError& error) { json::write_json(out, error); }
// The error body of a whole JSON document (a daemon's error reply).
[[nodiscard]] inline json::Result<QelError> deserialize_error_body(std::string_view text) {
  return json::from_json<QelError>(text);
}

}  // namespace qel

QEL_JSON_EXTERN_ENTRY_POINTS(::qel::QelError)
