// The compatibility verdict: both variants in object and array form, the
// shape of the variant object, field counts and the value rules of versions,
// schema numbers and error codes.

#include <gtest/gtest.h>

#include "daemon/compatibility.hpp"
#include "json_test_support.hpp"

namespace {

namespace json = qel::json;
using qel::daemon::CompatibilityVerdict;
using jt::Case;

// Success rows are written as '= ' followed by the value's debug form, and error rows hold the
// reader's error text. Versions with no pre-release or build show only their three numbers.
#define V123 "Version { major: 1, minor: 2, patch: 3 }"
#define V100 "Version { major: 1, minor: 0, patch: 0 }"
#define V200 "Version { major: 2, minor: 0, patch: 0 }"
#define COMPATIBLE_DEBUG \
  "= Compatible { daemon_release: " V123 ", daemon_schema_version: 7, daemon_http_api_version: " V100 " }"
#define INCOMPATIBLE_DEBUG                                                                                  \
  "= Incompatible { client_release: " V100 ", daemon_release: " V200                                        \
  ", client_schema_version: 1, daemon_schema_version: 2, client_http_api_version: " V100                    \
  ", daemon_http_api_version: " V200 ", code: ClientDaemonVersionIncompatible }"
// The first six array elements of an Incompatible verdict in declared field order; rows add the
// code as the seventh element or leave it out.
#define INCOMPATIBLE_SIX R"("1.0.0","2.0.0",1,2,"1.0.0","2.0.0")"

// Each variant is read from an object keyed by field name and from an array in declared field
// order. Blanks, key order and unknown keys do not change the result.
TEST(DaemonCompatibilityVerdict, BothVariantsInBothForms) {
  static constexpr Case kCases[] = {
      {R"({"Compatible":{"daemon_release":"1.2.3","daemon_schema_version":7,"daemon_http_api_version":"1.0.0"}})",
       COMPATIBLE_DEBUG},
      {R"({"Compatible":["1.2.3",7,"1.0.0"]})", COMPATIBLE_DEBUG},
      // Keys in any order, blanks anywhere, unknown keys skipped.
      {R"( { "Compatible" : { "daemon_http_api_version":"1.0.0", "extra":[{}], "daemon_schema_version":7,
           "daemon_release":"1.2.3" } } )",
       COMPATIBLE_DEBUG},
      {R"({"Incompatible":[)" INCOMPATIBLE_SIX R"(,"QEL_CLIENT_DAEMON_VERSION_INCOMPATIBLE"]})", INCOMPATIBLE_DEBUG},
      {R"({"Incompatible":{"code":"QEL_CLIENT_DAEMON_VERSION_INCOMPATIBLE","daemon_http_api_version":"2.0.0",)"
       R"("client_http_api_version":"1.0.0","daemon_schema_version":2,"client_schema_version":1,)"
       R"("daemon_release":"2.0.0","client_release":"1.0.0"}})",
       INCOMPATIBLE_DEBUG},
      // Pre-release and build parts are kept.
      {R"({"Compatible":["1.2.3-rc.1+b7",0,"1.0.0"]})",
       R"(= Compatible { daemon_release: Version { major: 1, minor: 2, patch: 3, pre: Prerelease("rc.1"), )"
       R"(build: BuildMetadata("b7") }, daemon_schema_version: 0, daemon_http_api_version: )" V100 " }"},
      {R"({"Compatible":["1.2.3",65535,"1.0.0"]})",
       "= Compatible { daemon_release: " V123 ", daemon_schema_version: 65535, daemon_http_api_version: " V100 " }"},
  };
  jt::expect_text_cases<CompatibilityVerdict>(kCases);

  // The object form lists its keys out of declared order and must still compare equal to the array
  // form.
  auto object = json::from_json<CompatibilityVerdict>(
      R"({"Compatible":{"daemon_schema_version":7,"daemon_release":"1.2.3","daemon_http_api_version":"1.0.0"}})");
  auto array = json::from_json<CompatibilityVerdict>(R"({"Compatible":["1.2.3",7,"1.0.0"]})");
  ASSERT_TRUE(object.ok() && array.ok());
  EXPECT_EQ(*object, *array);
}

// The outer value must be an object with one known variant key, matched case-sensitively. A bare
// string naming a variant is refused because both variants carry fields. Positions count lines and
// columns, and empty input reports column 0.
TEST(DaemonCompatibilityVerdict, ShapeOfTheVariantObject) {
  static constexpr Case kCases[] = {
      {R"("Compatible")", "invalid type: unit variant, expected struct variant"},
      {R"("Incompatible")", "invalid type: unit variant, expected struct variant"},
      {R"("Other")", "unknown variant `Other`, expected `Compatible` or `Incompatible` at line 1 column 7"},
      {"{}", "expected value at line 1 column 2"},
      {R"({"compatible":["1.2.3",7,"1.0.0"]})",
       "unknown variant `compatible`, expected `Compatible` or `Incompatible` at line 1 column 13"},
      // The first variant is read in full before the second key is refused.
      {R"({"Compatible":["1.2.3",7,"1.0.0"],"Incompatible":[]})", "expected value at line 1 column 33"},
      {R"({"Compatible":["1.2.3",7,"x"],"Incompatible":[]})",
       "unexpected character 'x' while parsing major version number at line 1 column 29"},
      {R"({"Compatible":["1.2.3",7,"1.0.0"])", "EOF while parsing an object at line 1 column 33"},
      {R"({"Compatible" ["1.2.3",7,"1.0.0"]})", "expected `:` at line 1 column 15"},
      {"[]", "expected value at line 1 column 1"},
      {"null", "expected value at line 1 column 1"},
      {"7", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"Compatible":["1.2.3",7,"1.0.0"]} x)", "trailing characters at line 1 column 36"},
  };
  jt::expect_text_cases<CompatibilityVerdict>(kCases);
}

// An array must hold exactly 3 or 7 elements. A shorter one reports its length, a longer one
// reports trailing characters at the extra element, and a trailing comma is refused. Objects fail
// on a missing or a repeated field.
TEST(DaemonCompatibilityVerdict, FieldsOfAVariant) {
  static constexpr Case kCases[] = {
      {R"({"Compatible":"1.2.3"})",
       R"(invalid type: string "1.2.3", expected struct variant CompatibilityVerdict::Compatible at line 1 column 21)"},
      {R"({"Incompatible":null})",
       "invalid type: null, expected struct variant CompatibilityVerdict::Incompatible at line 1 column 20"},
      {R"({"Compatible":{"daemon_release":"1.2.3","daemon_schema_version":7}})",
       "missing field `daemon_http_api_version` at line 1 column 66"},
      {R"({"Compatible":{"daemon_release":"1.2.3","daemon_release":"1.2.3"}})",
       "duplicate field `daemon_release` at line 1 column 56"},
      {R"({"Compatible":["1.2.3",7]})",
       "invalid length 2, expected struct variant CompatibilityVerdict::Compatible with 3 elements at line 1 column 25"},
      {R"({"Incompatible":[)" INCOMPATIBLE_SIX "]})",
       "invalid length 6, expected struct variant CompatibilityVerdict::Incompatible with 7 elements at line 1 column "
       "53"},
      {R"({"Incompatible":[)" INCOMPATIBLE_SIX R"(,"QEL_CLIENT_DAEMON_VERSION_INCOMPATIBLE",1]})",
       "trailing characters at line 1 column 95"},
      {R"({"Compatible":["1.2.3",7,"1.0.0",]})", "trailing comma at line 1 column 34"},
  };
  jt::expect_text_cases<CompatibilityVerdict>(kCases);
}

// Schema numbers are u16: 65535 passes above, while 65536, negatives, fractions and quoted numbers
// fail here. Versions go through the semantic-version parser, whose texts appear with a position
// appended. The code must be a string spelled exactly in upper case.
TEST(DaemonCompatibilityVerdict, ValueRules) {
  static constexpr Case kCases[] = {
      {R"({"Compatible":["1.2.3",65536,"1.0.0"]})", "invalid value: integer `65536`, expected u16 at line 1 column 28"},
      {R"({"Compatible":["1.2.3",-1,"1.0.0"]})", "invalid value: integer `-1`, expected u16 at line 1 column 25"},
      {R"({"Compatible":["1.2.3",1.5,"1.0.0"]})", "invalid type: floating point `1.5`, expected u16 at line 1 column 26"},
      {R"({"Compatible":["1.2.3","7","1.0.0"]})", R"(invalid type: string "7", expected u16 at line 1 column 26)"},
      {R"({"Compatible":["v1.2.3",7,"1.0.0"]})",
       "unexpected character 'v' while parsing major version number at line 1 column 24"},
      {R"({"Compatible":["1.2",7,"1.0.0"]})",
       "unexpected end of input while parsing minor version number at line 1 column 21"},
      {R"({"Compatible":["",7,"1.0.0"]})", "empty string, expected a semver version at line 1 column 18"},
      {R"({"Compatible":[1,7,"1.0.0"]})", "invalid type: integer `1`, expected semver version at line 1 column 16"},
      {R"({"Incompatible":[)" INCOMPATIBLE_SIX R"(,"qel_client_daemon_version_incompatible"]})",
       "unknown QEL error code: qel_client_daemon_version_incompatible at line 1 column 94"},
      {R"({"Incompatible":[)" INCOMPATIBLE_SIX R"(,35]})",
       "invalid type: integer `35`, expected a string at line 1 column 55"},
  };
  jt::expect_text_cases<CompatibilityVerdict>(kCases);
}

}  // namespace
