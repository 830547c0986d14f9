#pragma once
// The checked texts of the Vantry sections of the diagnostic report: a
// version that Vantry reported, and the symbolic display path of a Vantry
// endpoint. Both are checked while the report is read; a text that fails its
// check fails the whole reply with the check's message (recovery line
// included) as the reader error.

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/semver.hpp"
#include "json/record.hpp"

namespace qel::status {

// A SemVer 2.0.0 version; `display` is the parsed value rendered back
// (major.minor.patch, "-" pre-release, "+" build), the text as received is
// not kept.
struct VantryVersion {
  std::string display;
  SemanticVersion parsed;
  friend bool operator==(const VantryVersion&, const VantryVersion&) = default;
};

// Every failure is the same code-124 error, whatever the text:
// "Vantry returned an invalid semantic version" and its recovery line.
[[nodiscard]] Result<VantryVersion> parse_vantry_version(std::string_view text);

// A path named from one of the roots "$HOME", "%APPDATA%", "<configured>" and
// "$XDG_CONFIG_HOME", optionally behind the named-pipe prefix "\\.\pipe\",
// kept exactly as received. Nothing expands the root or opens the path.
class VantryEndpointDisplay {
 public:
  VantryEndpointDisplay() = default;  // the slot a reader fills
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  friend bool operator==(const VantryEndpointDisplay&, const VantryEndpointDisplay&) = default;

 private:
  explicit VantryEndpointDisplay(std::string text) : text_(std::move(text)) {}
  friend Result<VantryEndpointDisplay> check_vantry_endpoint_display(std::string_view text);
  std::string text_;
};

// After the optional pipe prefix: a root, "/", then one or more components
// separated by "/", none empty, "." or "..", none holding a backslash. A
// failure is QEL_CONFIG_PARSE_FAILED with "Vantry endpoint display is not a
// supported symbolic path: " and the whole text, then the recovery line.
[[nodiscard]] Result<VantryEndpointDisplay> check_vantry_endpoint_display(std::string_view text);

// JSON form: a string, checked as above; another JSON type fails with
// "invalid type: ..., expected a string". Debug forms:
// VantryVersion { display: "1.2.3", parsed: Version { major: 1, minor: 2, patch: 3 } }
// and VantryEndpointDisplay("$HOME/x").
constexpr auto describe_json(json::tag<VantryVersion>) {
  return json::record<VantryVersion>("VantryVersion", json::field("display", &VantryVersion::display),
                                     json::field("parsed", &VantryVersion::parsed))
      .on_wire(json::wire_form<std::string>(&parse_vantry_version, &VantryVersion::display));
}

constexpr auto describe_json(json::tag<VantryEndpointDisplay>) {
  return json::checked<VantryEndpointDisplay>("VantryEndpointDisplay", &check_vantry_endpoint_display,
                                              &VantryEndpointDisplay::text);
}

}  // namespace qel::status
