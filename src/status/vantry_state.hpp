#pragma once
// VantryDoctorState: how the daemon's probe of one Vantry endpoint ended.
// Either ok, with the probed Vantry's version and protocol number, or one of
// eleven named conditions. Only read, never written.
//
// JSON form, tagged by "kind" (tag values in variant order: "ok",
// "not_configured", "binary_not_found", "binary_not_executable",
// "below_minimum", "server_not_running", "client_server_mismatch",
// "endpoint_unreachable", "permission_denied", "probe_timed_out",
// "unexpected_response", "other"):
//   object  {"kind": "ok", "version": "1.2.3", "protocol": 3}; the tag may
//           stand anywhere, is read as soon as it comes (an unknown tag fails
//           before the entries after it are read) and may come only once;
//           the other entries are kept and read by the variant after the
//           closing brace, keys of other variants ignored
//   array   ["ok", "1.2.3", 3]: the tag, then the fields in declared order;
//           too few fail with "invalid length 1, expected struct variant
//           VantryDoctorState::Ok with 2 elements", too many (after the
//           fields were read) with "invalid length 3, expected 2 elements in
//           sequence", and not_configured takes nothing after its tag
// Any other value fails with "invalid type: ..., expected internally tagged
// enum VantryDoctorState"; no tag with "missing field `kind`"; a tag that is
// no string with "invalid type: ..., expected variant identifier". Debug
// form: the variant, e.g. Ok { version: VantryVersion { .. }, protocol: 3 }
// or NotConfigured.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error_json.hpp"
#include "json/debug.hpp"
#include "json/record.hpp"
#include "status/vantry_values.hpp"

namespace qel::status {

// A span of time read from a count of milliseconds (a JSON integer from 0 to
// 18446744073709551615), held as whole seconds and nanoseconds, written back as
// the milliseconds. Debug form: a duration, 1.5s for 1500 ms, 0ns for 0.
struct TimeSpan {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;
  [[nodiscard]] static TimeSpan from_millis(std::uint64_t millis) noexcept {
    return {millis / 1000, static_cast<std::uint32_t>(millis % 1000) * 1000000U};
  }
  [[nodiscard]] std::uint64_t millis() const noexcept { return seconds * 1000 + nanos / 1000000U; }
  friend bool operator==(const TimeSpan&, const TimeSpan&) = default;
};

namespace detail {
[[nodiscard]] inline json::RuleResult<TimeSpan> time_span_rule(std::uint64_t millis) {
  return TimeSpan::from_millis(millis);
}
inline void debug_time_span(std::string& out, const TimeSpan& span) {
  json::debug_duration(out, span.seconds, span.nanos);
}
}  // namespace detail

constexpr auto describe_json(json::tag<TimeSpan>) {
  return json::checked<TimeSpan, std::uint64_t>("TimeSpan", &detail::time_span_rule, &TimeSpan::millis)
      .debug_as(&detail::debug_time_span);
}

// The alternatives carry no default member initializers (which would make them
// look not default-constructible inside their enclosing type); a value-
// initialized alternative holds 0.
struct VantryDoctorState {
  struct Ok {
    VantryVersion version;
    std::uint32_t protocol;
    friend bool operator==(const Ok&, const Ok&) = default;
  };
  struct NotConfigured {
    friend bool operator==(const NotConfigured&, const NotConfigured&) = default;
  };
  struct BinaryNotFound {
    std::vector<std::filesystem::path> searched;
    friend bool operator==(const BinaryNotFound&, const BinaryNotFound&) = default;
  };
  struct BinaryNotExecutable {
    std::filesystem::path path;
    std::string cause;
    friend bool operator==(const BinaryNotExecutable&, const BinaryNotExecutable&) = default;
  };
  struct BelowMinimum {
    VantryVersion version;
    VantryVersion minimum;
    friend bool operator==(const BelowMinimum&, const BelowMinimum&) = default;
  };
  struct ServerNotRunning {
    std::optional<VantryEndpointDisplay> endpoint_named_by_vantry;
    friend bool operator==(const ServerNotRunning&, const ServerNotRunning&) = default;
  };
  struct ClientServerMismatch {
    std::optional<VantryVersion> client;
    std::optional<VantryVersion> server;
    friend bool operator==(const ClientServerMismatch&, const ClientServerMismatch&) = default;
  };
  struct EndpointUnreachable {
    VantryEndpointDisplay endpoint;
    friend bool operator==(const EndpointUnreachable&, const EndpointUnreachable&) = default;
  };
  struct PermissionDenied {
    VantryEndpointDisplay endpoint;
    friend bool operator==(const PermissionDenied&, const PermissionDenied&) = default;
  };
  struct ProbeTimedOut {
    TimeSpan after;
    friend bool operator==(const ProbeTimedOut&, const ProbeTimedOut&) = default;
  };
  struct UnexpectedResponse {
    std::optional<std::string> code;
    std::string detail;
    friend bool operator==(const UnexpectedResponse&, const UnexpectedResponse&) = default;
  };
  struct Other {
    QelErrorCode code;
    std::string detail;
    friend bool operator==(const Other&, const Other&) = default;
  };

  std::variant<Ok, NotConfigured, BinaryNotFound, BinaryNotExecutable, BelowMinimum, ServerNotRunning,
               ClientServerMismatch, EndpointUnreachable, PermissionDenied, ProbeTimedOut, UnexpectedResponse, Other>
      value;
  friend bool operator==(const VantryDoctorState&, const VantryDoctorState&) = default;
};

constexpr auto describe_json(json::tag<VantryDoctorState>) {
  using S = VantryDoctorState;
  return json::tagged_enum(
      "VantryDoctorState", "kind", &S::value,
      json::variant<S::Ok>("ok", json::field("version", &S::Ok::version), json::field("protocol", &S::Ok::protocol)),
      json::unit<S::NotConfigured>("not_configured"),
      json::variant<S::BinaryNotFound>("binary_not_found", json::field("searched", &S::BinaryNotFound::searched)),
      json::variant<S::BinaryNotExecutable>("binary_not_executable",
                                            json::field("path", &S::BinaryNotExecutable::path),
                                            json::field("cause", &S::BinaryNotExecutable::cause)),
      json::variant<S::BelowMinimum>("below_minimum", json::field("version", &S::BelowMinimum::version),
                                     json::field("minimum", &S::BelowMinimum::minimum)),
      json::variant<S::ServerNotRunning>(
          "server_not_running",
          json::field("endpoint_named_by_vantry", &S::ServerNotRunning::endpoint_named_by_vantry)),
      json::variant<S::ClientServerMismatch>("client_server_mismatch",
                                             json::field("client", &S::ClientServerMismatch::client),
                                             json::field("server", &S::ClientServerMismatch::server)),
      json::variant<S::EndpointUnreachable>("endpoint_unreachable",
                                            json::field("endpoint", &S::EndpointUnreachable::endpoint)),
      json::variant<S::PermissionDenied>("permission_denied", json::field("endpoint", &S::PermissionDenied::endpoint)),
      json::variant<S::ProbeTimedOut>("probe_timed_out", json::field("after", &S::ProbeTimedOut::after)),
      json::variant<S::UnexpectedResponse>("unexpected_response",
                                           json::field("code", &S::UnexpectedResponse::code),
                                           json::field("detail", &S::UnexpectedResponse::detail)),
      json::variant<S::Other>("other", json::field("code", &S::Other::code), json::field("detail", &S::Other::detail)));
}

}  // namespace qel::status
