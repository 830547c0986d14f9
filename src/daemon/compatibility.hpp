#pragma once
// CompatibilityVerdict: the daemon's answer to a compatibility request, either
// Compatible with the daemon's three versions or Incompatible with both
// sides' versions and an error code. Only read, never written by the client.
//
// JSON form: an object with exactly one key, "Compatible" or "Incompatible"
// (matched exactly), whose value holds the variant's fields as an object
// (keys in any order, unknown keys skipped, every field required) or as an
// array of the values in declared order (3 or 7 elements). Reading errors:
//   "Compatible" as a bare string   invalid type: unit variant, expected struct variant
//   an unknown key or string        unknown variant `x`, expected `Compatible` or `Incompatible`
//   {} or a second key              expected value
//   a field value of another type   invalid type: <found>, expected struct variant CompatibilityVerdict::Compatible
//   a short array                   invalid length 6, expected struct variant
//                                   CompatibilityVerdict::Incompatible with 7 elements
// Releases and HTTP API versions are semantic-version texts, schema versions
// JSON integers from 0 to 65535, the code an error-code name.
//
// Debug form: Compatible { daemon_release: Version { major: 1, ... }, ... }.

#include <cstdint>
#include <variant>

#include "core/error_json.hpp"
#include "core/semver.hpp"
#include "json/record.hpp"

namespace qel::daemon {

struct CompatibilityVerdict {
  struct Compatible {
    SemanticVersion daemon_release;
    std::uint16_t daemon_schema_version;
    SemanticVersion daemon_http_api_version;
    friend bool operator==(const Compatible&, const Compatible&) = default;
  };
  struct Incompatible {
    SemanticVersion client_release;
    SemanticVersion daemon_release;
    std::uint16_t client_schema_version;
    std::uint16_t daemon_schema_version;
    SemanticVersion client_http_api_version;
    SemanticVersion daemon_http_api_version;
    QelErrorCode code;
    friend bool operator==(const Incompatible&, const Incompatible&) = default;
  };

  std::variant<Compatible, Incompatible> value;
  friend bool operator==(const CompatibilityVerdict&, const CompatibilityVerdict&) = default;
};

constexpr auto describe_json(json::tag<CompatibilityVerdict>) {
  using C = CompatibilityVerdict::Compatible;
  using I = CompatibilityVerdict::Incompatible;
  return json::external_enum(
      "CompatibilityVerdict", &CompatibilityVerdict::value,
      json::variant<C>("Compatible", json::field("daemon_release", &C::daemon_release),
                       json::field("daemon_schema_version", &C::daemon_schema_version),
                       json::field("daemon_http_api_version", &C::daemon_http_api_version)),
      json::variant<I>("Incompatible", json::field("client_release", &I::client_release),
                       json::field("daemon_release", &I::daemon_release),
                       json::field("client_schema_version", &I::client_schema_version),
                       json::field("daemon_schema_version", &I::daemon_schema_version),
                       json::field("client_http_api_version", &I::client_http_api_version),
                       json::field("daemon_http_api_version", &I::daemon_http_api_version),
                       json::field("code", &I::code)));
}

}  // namespace qel::daemon

QEL_JSON_EXTERN_ENTRY_POINTS(::qel::daemon::CompatibilityVerdict)
