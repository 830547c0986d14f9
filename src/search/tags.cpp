/*
 * Implements the tag text rules and the four tag checks. Each check goes through tag_text, which
 * always tests the bounded-literal rule and tests the reserved-prefix rule only when it is given a
 * reserved message. As a result, instance and template tags refuse the reserved prefixes while
 * derived and effective tags accept them. A passing text is copied unchanged into the result.
 */
#include "search/tags.hpp"

#include <array>

#include "core/text.hpp"

namespace qel::search {
namespace {

constexpr std::size_t kMaxTagBytes = 256;
constexpr std::size_t kMaxIdentifierBytes = 128;

constexpr std::array<std::string_view, 6> kReservedPrefixes = {
    "template-type:",  "content-format:",      "workflow-state:",
    "workflow-stage:", "workflow-transition:", "workflow-scope-kind:",
};

// An empty reserved_message turns the prefix test off. The literal test runs first, so a text that
// breaks both rules, such as "template-type:{{x}}", gets the TemplateWorkflowInvalid error.
Result<std::string> tag_text(std::string_view text, std::string_view literal_message,
                             std::string_view reserved_message = {}) {
  if (!is_bounded_literal_tag(text)) return QelError::make(QelErrorCode::TemplateWorkflowInvalid, literal_message);
  if (!reserved_message.empty() && has_reserved_derived_tag_prefix(text))
    return QelError::make(QelErrorCode::TemplateTagReserved, reserved_message);
  return std::string(text);
}

}  // namespace

bool holds_control_character(std::string_view text) noexcept {
  while (!text.empty()) {
    const Utf8Char c = decode_utf8(text);
    // Covers the C0 controls, DEL and the C1 controls, so a tab (0x09) or a newline counts while a
    // space (0x20) does not.
    if (c.code_point <= 0x1F || (c.code_point >= 0x7F && c.code_point <= 0x9F)) return true;
    text.remove_prefix(c.size);
  }
  return false;
}

bool contains_template_expression(std::string_view text) noexcept {
  // The i + 1 bound keeps an empty text from underflowing and stops before the last byte. A lone
  // trailing '{' therefore never matches: "a{" gives false, while "a{%" gives true.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '{' && (text[i + 1] == '{' || text[i + 1] == '%' || text[i + 1] == '#')) return true;
  }
  return false;
}

bool is_bounded_literal_tag(std::string_view text) noexcept {
  // The 256-byte bound counts bytes, not characters, so a multi-byte character uses up several
  // bytes of it.
  return !text.empty() && text.size() <= kMaxTagBytes && !holds_control_character(text) &&
         !contains_template_expression(text);
}

bool has_reserved_derived_tag_prefix(std::string_view text) noexcept {
  // Only a match at the start counts, and it is case-sensitive: "x-workflow-state:" and
  // "Workflow-State:" both pass.
  for (const std::string_view prefix : kReservedPrefixes) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

bool is_lower_kebab_identifier(std::string_view text) noexcept {
  if (text.empty() || text.size() > kMaxIdentifierBytes) return false;
  // Hyphen placement is checked before the scan, so "a-b" passes while "-a", "a-" and "a--b" fail.
  // The scan then refuses uppercase letters, '_' and any non-ASCII byte.
  if (text.front() == '-' || text.back() == '-' || text.find("--") != std::string_view::npos) return false;
  for (const char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

namespace detail {

Result<std::string> check_instance_tag(std::string_view text) {
  return tag_text(text, "instance tags must be bounded literal tag text",
                  "instance tags cannot use an QEL-reserved derived-tag prefix");
}

Result<std::string> check_template_tag(std::string_view text) {
  return tag_text(text, "template tags must be bounded literal text without template expressions",
                  "template tags cannot use an QEL-reserved derived-tag prefix");
}

// No reserved message is passed here, so a derived tag such as "workflow-state:open" is accepted.
Result<std::string> check_derived_tag(std::string_view text) {
  return tag_text(text, "derived tags must be bounded literal tag text");
}

Result<std::string> check_effective_tag(std::string_view text) {
  return tag_text(text, "effective tags must be bounded literal tag text");
}

}  // namespace detail

Result<InstanceTag> validate_instance_tag(std::string_view text) { return InstanceTag::parse(text); }

}  // namespace qel::search
