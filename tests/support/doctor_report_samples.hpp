#pragma once
// Diagnostic report bodies shared by the status, daemon and benchmark code:
// the smallest report (the eight required keys) in both forms, and the full
// sample of fixtures/doctor_report_full.json (every section present, every
// enumeration used, the extremes of the integer ranges).

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace doctor_samples {

#define DOCTOR_SUMMARY R"({"status":"healthy","message":"ok","info_count":0,"warning_count":0,"error_count":0})"
#define DOCTOR_OBSERVABILITY R"({"logging_state":"healthy"})"
#define DOCTOR_STORE R"({"findings":[]})"

// The eight required keys, each with a small valid value.
#define DOCTOR_REQUIRED_KEYS                                                                                   \
  R"("summary":)" DOCTOR_SUMMARY R"(,"findings":[],"recommendations":[],"environment":{},"observability":)" \
      DOCTOR_OBSERVABILITY R"(,"config":)" DOCTOR_STORE R"(,"mail_store":)" DOCTOR_STORE                   \
          R"(,"roster_store":)" DOCTOR_STORE

inline constexpr std::string_view kMinimalReport = "{" DOCTOR_REQUIRED_KEYS "}";

// Elements 0 to 20 of the array form: the required ones and everything before
// them, with member_roster (element 8) null.
#define DOCTOR_ARRAY_21                                                                                          \
  DOCTOR_SUMMARY R"(,[],[],{},{},null,null,"",null,[],[],{"receivers":[]},)" DOCTOR_OBSERVABILITY               \
      R"(,{"state":"closed"},{},{},{"config_root":"","external_rules":[],"recipient_paths":[]},)"                \
      R"({"daemon":[],"teams":[]},)" DOCTOR_STORE "," DOCTOR_STORE "," DOCTOR_STORE

inline constexpr std::string_view kArray21 = "[" DOCTOR_ARRAY_21 "]";
inline constexpr std::string_view kArray25 = "[" DOCTOR_ARRAY_21 ",null,[],null,null]";
inline constexpr std::string_view kArray26 = "[" DOCTOR_ARRAY_21 ",null,[],null,null,null]";

// The full sample report, read from the fixture next to this file.
inline std::string full_report() {
  const auto path = std::filesystem::path(QEL_TEST_FIXTURES_DIR) / "doctor_report_full.json";
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace doctor_samples
