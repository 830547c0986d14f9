#pragma once
// The verdict of the diagnostic report: its summary (an overall status, a
// message and the number of findings of each severity) and the three store
// sections ("config", "mail_store", "roster_store"), each a list of findings.
// Only read, never written; the counts are not compared with any findings.
//
// DoctorSummary {"status", "message", "info_count", "warning_count",
// "error_count"}: all required, in both forms. The counts are sizes (their
// errors name "usize").
// ConfigDoctorReport, MailStoreDoctorReport, RosterStoreDoctorReport
// {"findings"}: required; [[]] reads, [] fails with "invalid length 0,
// expected struct ConfigDoctorReport with 1 element".

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "status/finding.hpp"
#include "status/size_count.hpp"
#include "status/status_enums.hpp"

namespace qel::status {

struct DoctorSummary {
  DoctorStatus status = DoctorStatus::Healthy;
  std::string message;
  std::uint64_t info_count = 0;
  std::uint64_t warning_count = 0;
  std::uint64_t error_count = 0;
  friend bool operator==(const DoctorSummary&, const DoctorSummary&) = default;
};

constexpr auto describe_json(json::tag<DoctorSummary>) {
  using R = DoctorSummary;
  return json::record<R>("DoctorSummary", json::field("status", &R::status), json::field("message", &R::message),
                         json::field("info_count", &R::info_count).codec<SizeCount>(),
                         json::field("warning_count", &R::warning_count).codec<SizeCount>(),
                         json::field("error_count", &R::error_count).codec<SizeCount>());
}

// The shape of the three store sections; `Check` names the record.
template <class Check>
struct FindingsReport {
  std::vector<DoctorFinding> findings;
  friend bool operator==(const FindingsReport&, const FindingsReport&) = default;
};

template <class Check>
constexpr auto describe_json(json::tag<FindingsReport<Check>>) {
  using R = FindingsReport<Check>;
  return json::record<R>(Check::name, json::field("findings", &R::findings));
}

struct ConfigCheck {
  static constexpr std::string_view name = "ConfigDoctorReport";
};
struct MailStoreCheck {
  static constexpr std::string_view name = "MailStoreDoctorReport";
};
struct RosterStoreCheck {
  static constexpr std::string_view name = "RosterStoreDoctorReport";
};

using ConfigDoctorReport = FindingsReport<ConfigCheck>;
using MailStoreDoctorReport = FindingsReport<MailStoreCheck>;
using RosterStoreDoctorReport = FindingsReport<RosterStoreCheck>;

}  // namespace qel::status

QEL_JSON_EXTERN_READ_ENTRY_POINTS(::qel::status::DoctorSummary)
QEL_JSON_EXTERN_READ_ENTRY_POINTS(::qel::status::ConfigDoctorReport)
QEL_JSON_EXTERN_READ_ENTRY_POINTS(::qel::status::MailStoreDoctorReport)
QEL_JSON_EXTERN_READ_ENTRY_POINTS(::qel::status::RosterStoreDoctorReport)
