/*
 * Checks search keys and cursors by byte rules, without touching their contents. A key is a letter
 * or underscore followed by letters, digits, underscores or hyphens, 64 bytes at most. A cursor is
 * any 1 to 2048 bytes.
 */
#include "search/aggregate.hpp"

namespace qel::search {
namespace {

constexpr std::size_t kMaxKeyBytes = 64;
constexpr std::size_t kMaxCursorBytes = 2048;

bool is_ascii_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_search_key(std::string_view text) noexcept {
  if (text.empty() || text.size() > kMaxKeyBytes) return false;
  // For example, "2x" fails here, while "_x-1" passes the loop.
  if (!is_ascii_letter(text.front()) && text.front() != '_') return false;
  for (const char c : text.substr(1)) {
    if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '-') return false;
  }
  return true;
}

}  // namespace

namespace detail {

Result<std::string> check_search_key(std::string_view text) {
  if (!is_search_key(text)) {
    return QelError::make(QelErrorCode::MessageValidationFailed,
                          "search key must match ASCII ^[A-Za-z_][A-Za-z0-9_-]{0,63}$");
  }
  return std::string(text);
}

Result<std::string> check_search_cursor(std::string_view text) {
  if (text.empty() || text.size() > kMaxCursorBytes) {
    return QelError::make(QelErrorCode::MessageValidationFailed, "search cursor must contain 1 through 2048 bytes");
  }
  return std::string(text);
}

}  // namespace detail

// The rule is applied by SearchKey::parse itself.
Result<SearchKey> parse_search_key(std::string_view text) { return SearchKey::parse(text); }

}  // namespace qel::search
