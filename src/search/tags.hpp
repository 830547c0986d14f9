#pragma once
// Message tags as the daemon reports them with a stored message, and the text
// rules behind them: bounded literal tag text, template expressions, the
// reserved derived-tag prefixes and the lower-kebab identifier (which the
// workflow identifiers of workflow.hpp use too). Tags are only read and
// checked: a tag that breaks its rule makes the whole record unreadable.
//
// Each tag kind is a text checked once, kept exactly as read (no trimming, no
// case folding). Rule errors, each followed by the recovery line of its code:
//   instance   77 "instance tags must be bounded literal tag text",
//              then 79 "instance tags cannot use an QEL-reserved derived-tag prefix"
//   template   77 "template tags must be bounded literal text without template expressions",
//              then 79 "template tags cannot use an QEL-reserved derived-tag prefix"
//   derived    77 "derived tags must be bounded literal tag text"
//   effective  77 "effective tags must be bounded literal tag text"
// (77 TEMPLATE_WORKFLOW_INVALID, 79 TEMPLATE_TAG_RESERVED). Read from JSON, a
// tag is a string (anything else is a type error) whose rule error's whole
// message, recovery line included, becomes the reader error.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/names.hpp"
#include "json/record.hpp"

namespace qel::search {

// 1 to 256 bytes of UTF-8, no character in U+0000..U+001F or U+007F..U+009F,
// and no template expression. Spaces and other characters are allowed anywhere.
[[nodiscard]] bool is_bounded_literal_tag(std::string_view text) noexcept;

// True when a character in U+0000..U+001F or U+007F..U+009F stands anywhere
// in the text (decoded one UTF-8 character at a time).
[[nodiscard]] bool holds_control_character(std::string_view text) noexcept;

// True when "{{", "{%" or "{#" stands anywhere in the text.
[[nodiscard]] bool contains_template_expression(std::string_view text) noexcept;

// True when the text begins with "template-type:", "content-format:",
// "workflow-state:", "workflow-stage:", "workflow-transition:" or
// "workflow-scope-kind:" (exact bytes, case-sensitive).
[[nodiscard]] bool has_reserved_derived_tag_prefix(std::string_view text) noexcept;

// 1 to 128 bytes of 'a'-'z', '0'-'9' and '-', neither beginning nor ending
// with '-', without "--".
[[nodiscard]] bool is_lower_kebab_identifier(std::string_view text) noexcept;

namespace detail {
[[nodiscard]] Result<std::string> check_instance_tag(std::string_view text);
[[nodiscard]] Result<std::string> check_template_tag(std::string_view text);
[[nodiscard]] Result<std::string> check_derived_tag(std::string_view text);
[[nodiscard]] Result<std::string> check_effective_tag(std::string_view text);
}  // namespace detail

// Debug form: InstanceTag("release").
using InstanceTag = ValidatedText<"InstanceTag", &detail::check_instance_tag>;
using TemplateTag = ValidatedText<"TemplateTag", &detail::check_template_tag>;
using DerivedTag = ValidatedText<"DerivedTag", &detail::check_derived_tag>;
using EffectiveTag = ValidatedText<"EffectiveTag", &detail::check_effective_tag>;

[[nodiscard]] Result<InstanceTag> validate_instance_tag(std::string_view text);

// The four tag lists of one message, each in the order of its JSON array,
// repeated tags kept. All four keys are required; array form: the four lists
// in declared order ("struct MessageTagProvenance with 4 elements").
struct MessageTagProvenance {
  std::vector<InstanceTag> instance_tags;
  std::vector<TemplateTag> applied_template_tags;
  std::vector<DerivedTag> derived_tags;
  std::vector<EffectiveTag> effective_tags;
  friend bool operator==(const MessageTagProvenance&, const MessageTagProvenance&) = default;
};

constexpr auto describe_json(json::tag<MessageTagProvenance>) {
  using P = MessageTagProvenance;
  return json::record<P>("MessageTagProvenance", json::field("instance_tags", &P::instance_tags),
                         json::field("applied_template_tags", &P::applied_template_tags),
                         json::field("derived_tags", &P::derived_tags),
                         json::field("effective_tags", &P::effective_tags));
}

}  // namespace qel::search
