#pragma once
// The closed list of failure kinds that this module and the daemon report.
//
// A code travels on the wire and reaches Python only as its upper-case text
// name ("QEL_DAEMON_UNAVAILABLE"); its number is an in-memory ordinal. Every
// code owns one recovery hint that is appended to each message made with it.
// All look-ups are table reads over static text: nothing allocates except the
// failure value of parse_error_code.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/expected.hpp"

namespace qel {

enum class QelErrorCode : std::uint8_t {
#define QEL_ERROR_CODE(member, name, hint) member,
#include "core/error_codes.def"
#undef QEL_ERROR_CODE
};

inline constexpr std::size_t kErrorCodeCount = 0
#define QEL_ERROR_CODE(member, name, hint) +1
#include "core/error_codes.def"
#undef QEL_ERROR_CODE
    ;

// The upper-case wire name, e.g. "QEL_WAIT_TIMEOUT". Also the display form.
[[nodiscard]] std::string_view as_str(QelErrorCode code) noexcept;

// The enumeration member name, e.g. "WaitTimeout". Also the debug form.
[[nodiscard]] std::string_view member_name(QelErrorCode code) noexcept;

// The code's recovery hint. Defined for every byte value: values above 131
// are no member and get the generic "Inspect the logged diagnostic context"
// hint.
[[nodiscard]] std::string_view recovery_hint(QelErrorCode code) noexcept;

// A name that is no code's text name. Owns a copy of the input.
struct UnknownErrorCode {
  std::string input;
  // "unknown QEL error code: {input}"
  [[nodiscard]] std::string text() const;
};

// Exact, case-sensitive match against the 132 text names: no trimming, no
// case folding, no aliases, no numbers.
[[nodiscard]] Expected<QelErrorCode, UnknownErrorCode> parse_error_code(std::string_view text);

}  // namespace qel
