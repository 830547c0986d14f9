#pragma once
// The "post_send" section of the diagnostic report: the daemon's post-send
// configuration root, its external hook rules and, for each recipient, the
// delivery path that applies. Only read, never written; nothing runs the
// programs named and no rule index is checked against the rules. Every field
// of these records is required (no null, no default); the default-constructed
// PostSendDoctorReport (empty path, no rules, no recipients) stands for an
// absent section.
//
// RecipientDeliveryPath: "built_in" or {"built_in": null}, "disabled" or
// {"disabled": null}, and {"external_override": {"rule": 2}} or
// {"external_override": [2]}. The bare "external_override" fails with
// "invalid type: unit variant, expected struct variant"; null, a number and
// an array fail with "expected value".

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "core/names.hpp"
#include "json/record.hpp"

namespace qel::status {

// The position of a rule in the report's external_rules: a u32.
struct PostSendHookRuleIndex {
  std::uint32_t value = 0;
  friend bool operator==(const PostSendHookRuleIndex&, const PostSendHookRuleIndex&) = default;
};

constexpr auto describe_json(json::tag<PostSendHookRuleIndex>) {
  return json::wrapper("PostSendHookRuleIndex", &PostSendHookRuleIndex::value);
}

struct RecipientDeliveryPath {
  struct BuiltIn {
    friend bool operator==(const BuiltIn&, const BuiltIn&) = default;
  };
  struct ExternalOverride {
    PostSendHookRuleIndex rule;
    friend bool operator==(const ExternalOverride&, const ExternalOverride&) = default;
  };
  struct Disabled {
    friend bool operator==(const Disabled&, const Disabled&) = default;
  };

  std::variant<BuiltIn, ExternalOverride, Disabled> value;
  friend bool operator==(const RecipientDeliveryPath&, const RecipientDeliveryPath&) = default;
};

constexpr auto describe_json(json::tag<RecipientDeliveryPath>) {
  using P = RecipientDeliveryPath;
  return json::external_enum(
             "RecipientDeliveryPath", &P::value, json::unit<P::BuiltIn>("built_in"),
             json::variant<P::ExternalOverride>("external_override", json::field("rule", &P::ExternalOverride::rule)),
             json::unit<P::Disabled>("disabled"))
      .strict_unit();
}

struct RecipientDeliveryPathReport {
  AgentName recipient;
  RecipientDeliveryPath path;
  friend bool operator==(const RecipientDeliveryPathReport&, const RecipientDeliveryPathReport&) = default;
};

constexpr auto describe_json(json::tag<RecipientDeliveryPathReport>) {
  using R = RecipientDeliveryPathReport;
  return json::record<R>("RecipientDeliveryPathReport", json::field("recipient", &R::recipient),
                         json::field("path", &R::path));
}

struct PostSendHookRuleReport {
  std::string recipient_matcher;
  std::filesystem::path executable;
  std::vector<std::string> argv;
  std::filesystem::path config_root;
  friend bool operator==(const PostSendHookRuleReport&, const PostSendHookRuleReport&) = default;
};

constexpr auto describe_json(json::tag<PostSendHookRuleReport>) {
  using R = PostSendHookRuleReport;
  return json::record<R>("PostSendHookRuleReport", json::field("recipient_matcher", &R::recipient_matcher),
                         json::field("executable", &R::executable), json::field("argv", &R::argv),
                         json::field("config_root", &R::config_root));
}

struct PostSendDoctorReport {
  std::filesystem::path config_root;
  std::vector<PostSendHookRuleReport> external_rules;
  std::vector<RecipientDeliveryPathReport> recipient_paths;
  friend bool operator==(const PostSendDoctorReport&, const PostSendDoctorReport&) = default;
};

constexpr auto describe_json(json::tag<PostSendDoctorReport>) {
  using R = PostSendDoctorReport;
  return json::record<R>("PostSendDoctorReport", json::field("config_root", &R::config_root),
                         json::field("external_rules", &R::external_rules),
                         json::field("recipient_paths", &R::recipient_paths));
}

}  // namespace qel::status

QEL_JSON_EXTERN_READ_ENTRY_POINTS(::qel::status::PostSendDoctorReport)
