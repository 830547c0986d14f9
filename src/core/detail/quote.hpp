#pragma once
// Quoting of arbitrary bytes for error reasons: the text in double quotes,
// readable whatever it holds. Internal to core.

#include <string>
#include <string_view>

namespace qel::detail {

// '"', the text, '"'. Inside: '"' and '\' get a backslash; NUL, tab, line
// feed and carriage return are written \0, \t, \n, \r; other control
// characters and DEL as \u{hex}; each byte that does not start a well-formed
// UTF-8 character as \x and two hex digits. Everything else is unchanged.
[[nodiscard]] std::string quote_text(std::string_view text);

}  // namespace qel::detail
