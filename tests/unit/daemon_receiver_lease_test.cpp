// The radiz receiver lease record and the lookup reply read as an optional
// lease: both forms, the optional last field, the value rules of its fields,
// and a capability that never shows in the debug form.

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "daemon/receiver_lease.hpp"
#include "json_test_support.hpp"

namespace {

namespace json = qel::json;
using qel::QelErrorCode;
using qel::daemon::RadizReceiverLease;
using jt::Case;

// A capability the lease reader accepts, shared by all cases so that records read in different
// forms can compare equal.
#define CAPABILITY "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"
#define GENERATION "01ARZ3NDEKTSV4RRFFQ69G5FAV"
// The five required values in array order, without brackets, so cases can append the sixth.
#define FIVE_VALUES R"("127.0.0.1:4100",")" CAPABILITY R"(",")" GENERATION R"(","2026-01-05T09:00:00Z","2026-01-05T09:00:01Z")"
#define FIVE_KEYS                                                                                    \
  R"("endpoint":"127.0.0.1:4100","capability":")" CAPABILITY R"(","owner_generation":")" GENERATION \
  R"(","registered_at":"2026-01-05T09:00:00Z","last_seen_at":"2026-01-05T09:00:01Z")"
// The debug form up to the optional last field; the capability appears only as [REDACTED].
#define LEASE_HEAD                                                                                      \
  "RadizReceiverLease { endpoint: 127.0.0.1:4100, capability: LocalCapability([REDACTED]), "            \
  "owner_generation: OwnerGeneration(\"" GENERATION "\"), registered_at: IsoTimestamp(2026-01-05T09:00:00Z), " \
  "last_seen_at: IsoTimestamp(2026-01-05T09:00:01Z), unreachable_since: "
// "= " marks an accepted read in the expected text of these cases.
#define NO_OUTAGE "= " LEASE_HEAD "None }"
#define OUTAGE "= " LEASE_HEAD "Some(IsoTimestamp(2026-01-05T08:00:00Z)) }"

TEST(DaemonReceiverLease, Forms) {
  // The sixth field, unreachable_since, may be absent, null or a timestamp in either form. A
  // timestamp with an offset is stored in UTC, so the +01:00 value reads as the OUTAGE one.
  // Unknown keys are skipped, and a bracketed IPv6 endpoint is accepted.
  static constexpr Case kCases[] = {
      {"{" FIVE_KEYS "}", NO_OUTAGE},
      {"{" FIVE_KEYS R"(,"unreachable_since":null})", NO_OUTAGE},
      {"{" FIVE_KEYS R"(,"unreachable_since":"2026-01-05T09:00:00+01:00"})", OUTAGE},
      {R"({"unreachable_since":"2026-01-05T08:00:00Z","note":{"x":[1]},)" FIVE_KEYS "}", OUTAGE},
      {"[" FIVE_VALUES "]", NO_OUTAGE},
      {"[" FIVE_VALUES ",null]", NO_OUTAGE},
      {"[" FIVE_VALUES R"(,"2026-01-05T08:00:00Z"])", OUTAGE},
      {R"(["[::1]:4100",")" CAPABILITY R"(",")" GENERATION R"(","2026-01-05T09:00:00Z","2026-01-05T09:00:01Z"])",
       "= RadizReceiverLease { endpoint: [::1]:4100, capability: LocalCapability([REDACTED]), owner_generation: "
       "OwnerGeneration(\"" GENERATION "\"), registered_at: IsoTimestamp(2026-01-05T09:00:00Z), last_seen_at: "
       "IsoTimestamp(2026-01-05T09:00:01Z), unreachable_since: None }"},
  };
  jt::expect_text_cases<RadizReceiverLease>(kCases);
}

TEST(DaemonReceiverLease, RefusedRecords) {
  // The recovery tails for the two codes that field rules report.
  const std::string code_50 = std::string(qel::kRecoverySeparator) +
                              std::string(qel::recovery_hint(QelErrorCode::MessageValidationFailed));
  const std::string code_58 = std::string(qel::kRecoverySeparator) +
                              std::string(qel::recovery_hint(QelErrorCode::LocalHttpCapabilityInvalid));
  // Duplicate keys are refused, even for the optional field. An array of four reports the full
  // count of six, and one of seven reports trailing characters. The endpoint must be a numeric
  // socket address, so "localhost" is refused. A short capability is refused by its decoded byte
  // count.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{" FIVE_KEYS R"(,"last_seen_at":"2026-01-05T09:00:01Z"})", "duplicate field `last_seen_at` at line 1 column 227"},
      {"{" FIVE_KEYS R"(,"unreachable_since":null,"unreachable_since":null})",
       "duplicate field `unreachable_since` at line 1 column 257"},
      {"[" R"("127.0.0.1:4100",")" CAPABILITY R"(",")" GENERATION R"(","2026-01-05T09:00:00Z"])",
       "invalid length 4, expected struct RadizReceiverLease with 6 elements at line 1 column 116"},
      {"[" FIVE_VALUES ",null,1]", "trailing characters at line 1 column 145"},
      {R"("127.0.0.1:4100")", R"(invalid type: string "127.0.0.1:4100", expected struct RadizReceiverLease at line 1 column 16)"},
      // Field rules.
      {R"(["localhost:4100",")" CAPABILITY R"(",")" GENERATION R"(","2026-01-05T09:00:00Z","2026-01-05T09:00:01Z"])",
       "invalid socket address syntax at line 1 column 18"},
      {R"([4100,")" CAPABILITY R"(",")" GENERATION R"(","2026-01-05T09:00:00Z","2026-01-05T09:00:01Z"])",
       "invalid type: integer `4100`, expected socket address at line 1 column 5"},
      {R"(["127.0.0.1:4100","AAEC",")" GENERATION R"(","2026-01-05T09:00:00Z","2026-01-05T09:00:01Z"])",
       "local HTTP capability must decode to exactly 32 bytes" + code_58 + " at line 1 column 25"},
      {R"(["127.0.0.1:4100",")" CAPABILITY R"(","not-a-ulid","2026-01-05T09:00:00Z","2026-01-05T09:00:01Z"])",
       "radiz receiver owner generation must be a valid ULID" + code_50 + " at line 1 column 77"},
      {R"(["127.0.0.1:4100",")" CAPABILITY R"(",")" GENERATION R"(","yesterday","2026-01-05T09:00:01Z"])",
       "input contains invalid characters at line 1 column 105"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(jt::read_text<RadizReceiverLease>(input), expected);
  }
}

// Each of the first five fields is required, in either form.
TEST(DaemonReceiverLease, RequiredFields) {
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"endpoint", R"("127.0.0.1:4100")"},
      {"capability", R"(")" CAPABILITY R"(")"},
      {"owner_generation", R"(")" GENERATION R"(")"},
      {"registered_at", R"("2026-01-05T09:00:00Z")"},
      {"last_seen_at", R"("2026-01-05T09:00:01Z")"},
  };
  // Each pass leaves out one required field.
  for (std::size_t left_out = 0; left_out < fields.size(); ++left_out) {
    std::string object = "{";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i == left_out) continue;
      // A comma is added only once something follows the brace, so leaving out the first field
      // still gives valid JSON.
      if (object.size() > 1) object += ',';
      object += '"' + fields[i].first + "\":" + fields[i].second;
    }
    // The sixth field is supplied, so the omitted field is the only one missing.
    object += R"(,"unreachable_since":null})";
    SCOPED_TRACE(object);
    const std::string refused = jt::read_text<RadizReceiverLease>(object);
    // rfind with start 0 only tests that the message begins with the prefix; the column is left
    // unchecked because it varies with which field is left out.
    EXPECT_EQ(refused.rfind("missing field `" + fields[left_out].first + "` at line 1 column ", 0), 0U) << refused;
  }
}

TEST(DaemonReceiverLease, DebugFormHidesTheCapability) {
  auto lease = json::from_json<RadizReceiverLease>("{" FIVE_KEYS "}");
  ASSERT_TRUE(lease.ok());
  const std::string shown = json::debug_string(*lease);
  EXPECT_EQ(shown.find(CAPABILITY), std::string::npos);
  EXPECT_NE(shown.find("LocalCapability([REDACTED])"), std::string::npos);
  // The capability is still held: the same record read twice compares equal.
  auto again = json::from_json<RadizReceiverLease>("[" FIVE_VALUES "]");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*lease, *again);
}

// A lookup reply: null (no lease) or one lease.
TEST(DaemonReceiverLease, OptionalLeaseReply) {
  // "null", with any whitespace around it, reads as no lease, and anything after it, even another
  // null, is refused. Empty text and "nul" end early, while "nulx" fails at its fourth character.
  // "{}" is taken as a lease and fails on its first required field.
  static constexpr Case kCases[] = {
      {"null", "= None"},
      {" \t\r\n null \n", "= None"},
      {"{" FIVE_KEYS "}", "= Some(" LEASE_HEAD "None })"},
      {"null x", "trailing characters at line 1 column 6"},
      {"nullnull", "trailing characters at line 1 column 5"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"{}", "missing field `endpoint` at line 1 column 2"},
      {"false", "invalid type: boolean `false`, expected struct RadizReceiverLease at line 1 column 5"},
  };
  jt::expect_text_cases<std::optional<RadizReceiverLease>>(kCases);
}

}  // namespace
