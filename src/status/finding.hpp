#pragma once
// DoctorFinding: one problem or observation of the daemon's diagnostic
// report, by severity, error code, message and an optional remediation.
// Findings stand in every findings list of the report and inside its probe
// sections; they are only read, never written.
//
// JSON form: {"severity", "code", "message", "remediation"} or the array of
// the four values in that order. The first three are required; an absent or
// null "remediation" is none, but the array form needs its fourth element
// (null for none): a three-element array fails with "invalid length 3,
// expected struct DoctorFinding with 4 elements". The code is a code name
// ("unknown QEL error code: x" otherwise).
//
// Read from a buffered value (the finding of a Vantry presence outcome) the
// same rules hold, except that an array of more than four elements fails with
// "invalid length 5, expected 4 elements in sequence", and the severity may
// also be {"info": {}}; another object fails with "invalid value: map,
// expected map with a single key" and a non-string, non-object value with
// "invalid type: ..., expected string or map".

#include <optional>
#include <string>

#include "core/error_json.hpp"
#include "json/record.hpp"
#include "status/status_enums.hpp"

namespace qel::status {

struct DoctorFinding {
  FindingSeverity severity = FindingSeverity::Info;
  QelErrorCode code{};
  std::string message;
  std::optional<std::string> remediation;
  friend bool operator==(const DoctorFinding&, const DoctorFinding&) = default;
};

constexpr auto describe_json(json::tag<DoctorFinding>) {
  using R = DoctorFinding;
  return json::record<R>("DoctorFinding", json::field("severity", &R::severity), json::field("code", &R::code),
                         json::field("message", &R::message), json::field("remediation", &R::remediation));
}

}  // namespace qel::status
