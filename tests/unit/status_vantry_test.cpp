// The Vantry sections of the diagnostic report: versions and symbolic
// endpoint paths, the "kind"-tagged probe state, member presence, endpoint
// reports, and the section records with their breakers.

#include <gtest/gtest.h>

#include <string>

#include "core/error.hpp"
#include "json_test_support.hpp"
#include "status/vantry_report.hpp"

namespace qel::status {
namespace {

using jt::Case;

#define VERSION_MESSAGE                                 \
  "Vantry returned an invalid semantic version\n  Recovery: Start the Vantry server and verify its socket and " \
  "session configuration before retrying."
#define DISPLAY_MESSAGE(text) \
  "Vantry endpoint display is not a supported symbolic path: " text "\n  Recovery: Repair the active QEL configuration and retry."

// ------------------------------------------------- version and endpoint display

TEST(VantryVersion, ParsedAndRendered) {
  // A plain version keeps the exact input text as its display form.
  auto plain = parse_vantry_version("1.2.3");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->display, "1.2.3");
  // With pre-release and build parts, display still holds the whole input, while parsed exposes
  // "rc.1" and "build.5" separately.
  auto full = parse_vantry_version("1.2.3-rc.1+build.5");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->display, "1.2.3-rc.1+build.5");
  EXPECT_EQ(full->parsed.pre(), "rc.1");
  EXPECT_EQ(full->parsed.build(), "build.5");
  // Rejected inputs: a missing patch number, a leading zero, a leading space, a "v" prefix and the
  // empty string. Each must give the same code and message.
  for (const char* bad : {"1.2", "01.2.3", " 1.2.3", "v1.2.3", ""}) {
    // Labels any failure with the offending input, since every iteration shares one assertion
    // site.
    SCOPED_TRACE(bad);
    auto result = parse_vantry_version(bad);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, QelErrorCode::VantryUnavailable);
    EXPECT_EQ(result.error().message, VERSION_MESSAGE);
    // The error carries no cause, so the fixed message is all a caller sees.
    EXPECT_FALSE(result.error().cause.has_value());
  }
}

// Endpoint displays are accepted only as a known symbolic prefix followed by slash-separated
// segments. The check returns the text unchanged or a ConfigParseFailed error that quotes the
// input.
TEST(VantryEndpointDisplay, SymbolicPaths) {
  // Accepted prefixes are $HOME, %APPDATA%, <configured> and $XDG_CONFIG_HOME, optionally behind
  // the pipe prefix. Segments may start with a dot, and "..." is allowed even though "." and ".."
  // segments are rejected below.
  for (const char* good : {"$HOME/.config/x/server.sock", "%APPDATA%/v", "<configured>/a/b", "$XDG_CONFIG_HOME/v/s",
                           "\\\\.\\pipe\\$HOME/p", "$HOME/...", "$HOME/.hidden", "$HOME/a.b/c"}) {
    SCOPED_TRACE(good);
    auto result = check_vantry_endpoint_display(good);
    ASSERT_TRUE(result.ok());
    // On success text() returns the input byte for byte; nothing is normalised.
    EXPECT_EQ(result->text(), good);
  }
  // Rejected: a bare prefix, a trailing slash, an empty segment, "." or ".." segments, a lowercase
  // prefix, absolute and drive paths, the empty string, a pipe prefix with no path or with
  // uppercase PIPE, a backslash inside a segment, a prefix running into more letters ("$HOMEX")
  // and text before the prefix.
  for (const std::string bad :
       {"$HOME", "$HOME/", "$HOME//x", "$HOME/x/", "$HOME/./x", "$HOME/x/..", "$home/x", "/tmp/server.sock", "",
        "C:/Users/x", "\\\\.\\pipe\\", "\\\\.\\PIPE\\$HOME/p", "$HOME/a\\b", "$HOMEX/a", "x$HOME/a"}) {
    SCOPED_TRACE(bad);
    auto result = check_vantry_endpoint_display(bad);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, QelErrorCode::ConfigParseFailed);
    // The message embeds the rejected text verbatim, followed by the configuration recovery hint.
    EXPECT_EQ(result.error().message, "Vantry endpoint display is not a supported symbolic path: " + bad +
                                          "\n  Recovery: Repair the active QEL configuration and retry.");
    EXPECT_FALSE(result.error().cause.has_value());
  }
}

// ------------------------------------------------------------- probe state

TEST(VantryDoctorState, TagFirstOrLater) {
  // Each Case pairs JSON input with expected text. A leading "= " marks a successful read rendered
  // in debug form; anything else is the expected error message. These cases show the "kind" tag
  // may come first or after the fields. An array form takes the tag as its first element, then the
  // fields in order. Unknown members, even nested ones, are ignored. A member that another variant
  // would need, such as "version" with not_configured, is ignored even with the wrong type.
  static constexpr Case kCases[] = {
      {R"({"kind":"ok","version":"1.2.3","protocol":3})",
       "= Ok { version: VantryVersion { display: \"1.2.3\", parsed: Version { major: 1, minor: 2, patch: 3 } }, "
       "protocol: 3 }"},
      {R"({"version":"1.2.3","protocol":3,"kind":"ok"})",
       "= Ok { version: VantryVersion { display: \"1.2.3\", parsed: Version { major: 1, minor: 2, patch: 3 } }, "
       "protocol: 3 }"},
      {R"(["ok","1.2.3",3])",
       "= Ok { version: VantryVersion { display: \"1.2.3\", parsed: Version { major: 1, minor: 2, patch: 3 } }, "
       "protocol: 3 }"},
      {R"({"kind":"ok","version":"1.2.3","protocol":3,"endpoint":7,"x":{"y":[1]}})",
       "= Ok { version: VantryVersion { display: \"1.2.3\", parsed: Version { major: 1, minor: 2, patch: 3 } }, "
       "protocol: 3 }"},
      {R"({"kind":"not_configured"})", "= NotConfigured"},
      {R"({"version":5,"kind":"not_configured"})", "= NotConfigured"},
      {R"(["not_configured"])", "= NotConfigured"},
      {R"(["not_configured",null])", "invalid length 1, expected 0 elements in sequence"},
      {R"("not_configured")",
       R"(invalid type: string "not_configured", expected internally tagged enum VantryDoctorState at line 1 column 16)"},
      {"null", "invalid type: null, expected internally tagged enum VantryDoctorState at line 1 column 4"},
      {"5", "invalid type: integer `5`, expected internally tagged enum VantryDoctorState at line 1 column 1"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum VantryDoctorState at line 1 column 4"},
      {"{}", "missing field `kind` at line 1 column 2"},
      {"[]", "missing field `kind` at line 1 column 2"},
      {R"({"kind":"ok","kind":"ok","version":"x"})", "duplicate field `kind` at line 1 column 19"},
      {R"({"kind":"OK"})",
       "unknown variant `OK`, expected one of `ok`, `not_configured`, `binary_not_found`, `binary_not_executable`, "
       "`below_minimum`, `server_not_running`, `client_server_mismatch`, `endpoint_unreachable`, "
       "`permission_denied`, `probe_timed_out`, `unexpected_response`, `other` at line 1 column 12"},
      // The tag is read where it stands: a bad tag fails before a malformed entry after it.
      {R"({"kind":"Ok","version":})",
       "unknown variant `Ok`, expected one of `ok`, `not_configured`, `binary_not_found`, `binary_not_executable`, "
       "`below_minimum`, `server_not_running`, `client_server_mismatch`, `endpoint_unreachable`, "
       "`permission_denied`, `probe_timed_out`, `unexpected_response`, `other` at line 1 column 12"},
      {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {R"([null])", "invalid type: null, expected variant identifier at line 1 column 5"},
      {R"({"kind":"ok"})", "missing field `version`"},
      {R"({"kind":"ok","version":"1.2.3"})", "missing field `protocol`"},
  };
  // Runs each case through the text reader for VantryDoctorState and compares the rendered result
  // or error.
  jt::expect_text_cases<VantryDoctorState>(kCases);
}

// The ok variant needs a valid semantic version and a u32 protocol. Its array form is ["ok",
// version, protocol], and length errors count only the elements after the tag.
TEST(VantryDoctorState, OkFields) {
  // 4294967295 is the u32 maximum and reads; one more is out of range. The integral float 3.0 and
  // the string "3" are still rejected. In ["ok","1.2",3,4] the bad version is reported before the
  // surplus element, because elements are read in order. The below_minimum case shows "minimum" is
  // also parsed as a version: "0.9.0" passes, but "1.0" yields the version message.
  static constexpr Case kCases[] = {
      {R"(["ok","1.2.3",4294967295])",
       "= Ok { version: VantryVersion { display: \"1.2.3\", parsed: Version { major: 1, minor: 2, patch: 3 } }, "
       "protocol: 4294967295 }"},
      {R"(["ok","1.2.3",4294967296])", "invalid value: integer `4294967296`, expected u32"},
      {R"(["ok","1.2.3",-1])", "invalid value: integer `-1`, expected u32"},
      {R"(["ok","1.2.3",3.0])", "invalid type: floating point `3`, expected u32"},
      {R"(["ok","1.2.3","3"])", R"(invalid type: string "3", expected u32)"},
      {R"(["ok","1.2.3"])", "invalid length 1, expected struct variant VantryDoctorState::Ok with 2 elements"},
      {R"(["ok"])", "invalid length 0, expected struct variant VantryDoctorState::Ok with 2 elements"},
      {R"(["ok","1.2.3",3,4])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["ok","1.2",3,4])", VERSION_MESSAGE},
      {R"({"kind":"ok","version":5,"protocol":3})", "invalid type: integer `5`, expected a string"},
      {R"({"kind":"below_minimum","version":"0.9.0","minimum":"1.0"})", VERSION_MESSAGE},
  };
  // Runs the ok-field cases through the same reader.
  jt::expect_text_cases<VantryDoctorState>(kCases);
}

// "after" is a u64 count of milliseconds rendered as a duration: 1500 gives 1.5s, 250 gives 250ms,
// 0 gives 0ns, and the u64 maximum gives 18446744073709551.615s. Any float is refused, even 1.5e3,
// which the message shows as 1500. For server_not_running the endpoint is optional, null or
// absent, yet the array form still needs its slot. A duplicate "client" is an error even when the
// first value is null. permission_denied endpoints go through the symbolic display check, so a
// plain path fails with that check's message. An "other" code must be the exact uppercase QEL
// error name. An unexpected_response code is any string, optional, while detail is required.
TEST(VantryDoctorState, OtherVariants) {
  static constexpr Case kCases[] = {
      {R"({"kind":"probe_timed_out","after":1500})", "= ProbeTimedOut { after: 1.5s }"},
      {R"({"kind":"probe_timed_out","after":0})", "= ProbeTimedOut { after: 0ns }"},
      {R"({"kind":"probe_timed_out","after":250})", "= ProbeTimedOut { after: 250ms }"},
      {R"({"kind":"probe_timed_out","after":18446744073709551615})",
       "= ProbeTimedOut { after: 18446744073709551.615s }"},
      {R"({"kind":"probe_timed_out","after":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"kind":"probe_timed_out","after":1500.0})", "invalid type: floating point `1500`, expected u64"},
      {R"({"kind":"probe_timed_out","after":1.5e3})", "invalid type: floating point `1500`, expected u64"},
      {R"({"kind":"probe_timed_out","after":"1500"})", R"(invalid type: string "1500", expected u64)"},
      {R"({"kind":"server_not_running"})", "= ServerNotRunning { endpoint_named_by_vantry: None }"},
      {R"({"kind":"server_not_running","endpoint_named_by_vantry":null})",
       "= ServerNotRunning { endpoint_named_by_vantry: None }"},
      {R"(["server_not_running",null])", "= ServerNotRunning { endpoint_named_by_vantry: None }"},
      {R"(["server_not_running"])",
       "invalid length 0, expected struct variant VantryDoctorState::ServerNotRunning with 1 element"},
      {R"({"kind":"client_server_mismatch","server":"2.0.0"})",
       "= ClientServerMismatch { client: None, server: Some(VantryVersion { display: \"2.0.0\", parsed: Version { "
       "major: 2, minor: 0, patch: 0 } }) }"},
      {R"({"kind":"client_server_mismatch","client":null,"client":"1.0.0"})", "duplicate field `client`"},
      {R"(["client_server_mismatch",null,null])", "= ClientServerMismatch { client: None, server: None }"},
      {R"({"kind":"permission_denied","endpoint":"$HOME/x/server.sock"})",
       R"(= PermissionDenied { endpoint: VantryEndpointDisplay("$HOME/x/server.sock") })"},
      {R"({"kind":"permission_denied","endpoint":"/tmp/server.sock"})", DISPLAY_MESSAGE("/tmp/server.sock")},
      {R"({"kind":"permission_denied","endpoint":null})", "invalid type: null, expected a string"},
      {R"({"kind":"endpoint_unreachable","endpoint":"%APPDATA%/v/s"})",
       R"(= EndpointUnreachable { endpoint: VantryEndpointDisplay("%APPDATA%/v/s") })"},
      {R"({"kind":"binary_not_found","searched":[]})", "= BinaryNotFound { searched: [] }"},
      {R"({"kind":"binary_not_found","searched":null})", "invalid type: null, expected a sequence"},
      {R"({"kind":"binary_not_found","searched":["/bin/v",1]})", "invalid type: integer `1`, expected path string"},
      {R"(["binary_not_executable","/bin/v",""])", R"(= BinaryNotExecutable { path: "/bin/v", cause: "" })"},
      {R"({"kind":"binary_not_executable","path":5,"cause":"x"})", "invalid type: integer `5`, expected path string"},
      {R"({"kind":"other","code":"QEL_VANTRY_UNAVAILABLE","detail":""})",
       R"(= Other { code: VantryUnavailable, detail: "" })"},
      {R"({"kind":"other","code":"qel_vantry_unavailable","detail":""})",
       "unknown QEL error code: qel_vantry_unavailable"},
      {R"({"kind":"other","detail":""})", "missing field `code`"},
      {R"({"kind":"unexpected_response","detail":"d"})", R"(= UnexpectedResponse { code: None, detail: "d" })"},
      {R"({"kind":"unexpected_response","detail":"d","code":"E42"})",
       R"(= UnexpectedResponse { code: Some("E42"), detail: "d" })"},
      {R"({"kind":"unexpected_response","code":"E42"})", "missing field `detail`"},
  };
  // Runs the remaining-variant cases through the same reader.
  jt::expect_text_cases<VantryDoctorState>(kCases);
}

// The entries kept for the variant are read in full, so they count toward
// the nesting limit: 127 levels are read, the 128th fails.
TEST(VantryDoctorState, KeptEntriesCountTowardTheNestingLimit) {
  // Builds levels opening brackets followed by as many closing ones. For example, nested(2) is
  // "[[]]".
  const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // 126 arrays inside the enclosing object make 127 levels, which still read.
  EXPECT_EQ(jt::read_text<VantryDoctorState>(R"({"kind":"not_configured","x":)" + nested(126) + "}"),
            "= NotConfigured");
  // One more array makes 128 levels. The error column 156 is the 29 characters of the prefix plus
  // 127 opening brackets, so the failure is reported at the bracket that crosses the limit.
  EXPECT_EQ(jt::read_text<VantryDoctorState>(R"({"kind":"not_configured","x":)" + nested(127) + "}"),
            "recursion limit exceeded at line 1 column 156");
}

// --------------------------------------------------------- member presence

#define VISIBLE_ALPHA "= VantryMemberPresence { ordinal: 0, name: AgentName(\"alpha\"), vantry_agent: None, outcome: Visible }"

// Member presence reads as an object or as a three-element array [name, vantry_agent, outcome].
// The rendered ordinal is 0 in every case because it is not taken from the input. " alpha " with
// surrounding spaces reads as "alpha", but an inner space fails the agent-name rule. Unknown
// members are ignored in both the record and its outcome.
TEST(VantryMemberPresence, BothForms) {
  // A duplicate vantry_agent fails even when the first value is null. In array form the
  // vantry_agent slot is required: ["alpha",["visible"]] puts the outcome where a string is
  // expected. A surplus fourth element is reported as trailing characters rather than as a length
  // error.
  static constexpr Case kCases[] = {
      {R"({"name":"alpha","outcome":{"kind":"visible"}})", VISIBLE_ALPHA},
      {R"({"outcome":{"extra":1,"kind":"visible"},"note":[1,2],"name":" alpha "})", VISIBLE_ALPHA},
      {R"({"name":"alpha","vantry_agent":null,"vantry_agent":"a1","outcome":{"kind":"visible"}})",
       "duplicate field `vantry_agent` at line 1 column 50"},
      {R"({"name":"alpha"})", "missing field `outcome` at line 1 column 16"},
      {R"({"outcome":{"kind":"visible"}})", "missing field `name` at line 1 column 30"},
      {R"(["alpha",null,["visible"]])", VISIBLE_ALPHA},
      {R"(["alpha","a1",["visible"]])",
       "= VantryMemberPresence { ordinal: 0, name: AgentName(\"alpha\"), vantry_agent: "
       "Some(VantryAgentName(\"a1\")), outcome: Visible }"},
      {R"(["alpha",["visible"]])", "invalid type: sequence, expected a string at line 1 column 9"},
      {R"(["alpha"])", "invalid length 2, expected struct VantryMemberPresence with 3 elements at line 1 column 9"},
      {"[]", "invalid length 0, expected struct VantryMemberPresence with 3 elements at line 1 column 2"},
      {R"(["alpha",null,["visible"],1])", "trailing characters at line 1 column 27"},
      {R"(["al pha",null,["visible"]])",
       "address parse failed: agent name must use only ASCII letters, digits, '-' or '_'\n  Recovery: Correct the "
       "QEL address or team selection and retry. at line 1 column 10"},
      {"7", "invalid type: integer `7`, expected struct VantryMemberPresence at line 1 column 1"},
      {R"({"name":"alpha","outcome":"visible"})",
       R"(invalid type: string "visible", expected internally tagged enum VantryPresenceOutcome at line 1 column 35)"},
  };
  // Runs the member-presence cases through its reader.
  jt::expect_text_cases<VantryMemberPresence>(kCases);
}

// Outcomes use the same "kind" tag rules as the probe state. Infrastructure carries an exact QEL
// code plus a detail, ordered code then detail in array form. Finding wraps a DoctorFinding, which
// has its own four-element array form of severity, code, message and remediation. A severity
// written as a map must have exactly one key. Visible takes no fields, so any element after its
// tag is a length error.
TEST(VantryPresenceOutcome, Variants) {
  static constexpr Case kCases[] = {
      {R"({"kind":"infrastructure","detail":"down","code":"QEL_VANTRY_UNAVAILABLE"})",
       R"(= Infrastructure { code: VantryUnavailable, detail: "down" })"},
      {R"({"kind":"infrastructure","detail":"down","code":"NOPE"})", "unknown QEL error code: NOPE"},
      {R"({"kind":"infrastructure","detail":"down"})", "missing field `code`"},
      {R"(["infrastructure","QEL_VANTRY_UNAVAILABLE"])",
       "invalid length 1, expected struct variant VantryPresenceOutcome::Infrastructure with 2 elements"},
      {R"(["infrastructure","QEL_VANTRY_UNAVAILABLE","d",3])", "invalid length 3, expected 2 elements in sequence"},
      {R"({"kind":"finding","finding":{"severity":"warning","code":"QEL_VANTRY_UNAVAILABLE","message":"m","remediation":"r"}})",
       "= Finding { finding: DoctorFinding { severity: Warning, code: VantryUnavailable, message: \"m\", "
       "remediation: Some(\"r\") } }"},
      {R"(["finding",{"severity":"warning","code":"QEL_VANTRY_UNAVAILABLE","message":"m","remediation":"r"}])",
       "= Finding { finding: DoctorFinding { severity: Warning, code: VantryUnavailable, message: \"m\", "
       "remediation: Some(\"r\") } }"},
      {R"({"kind":"finding"})", "missing field `finding`"},
      {R"(["finding"])", "invalid length 0, expected struct variant VantryPresenceOutcome::Finding with 1 element"},
      {R"(["finding",["info","QEL_VANTRY_UNAVAILABLE","m",null,1]])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["finding",["info","QEL_VANTRY_UNAVAILABLE","m",null],2])", "invalid length 2, expected 1 element in sequence"},
      {R"({"kind":"finding","finding":{"severity":{"info":null,"error":null},"code":"QEL_VANTRY_UNAVAILABLE","message":"m"}})",
       "invalid value: map, expected map with a single key"},
      {R"(["visible",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"kind":"hidden"})",
       "unknown variant `hidden`, expected one of `visible`, `finding`, `infrastructure` at line 1 column 16"},
  };
  // Runs the outcome cases through the VantryPresenceOutcome reader.
  jt::expect_text_cases<VantryPresenceOutcome>(kCases);
}

// --------------------------------------------------------- endpoint report

#define REMEDY "Start the Vantry server and verify its socket and session configuration before retrying."
// The members supplied for the smallest report used below. session, transport, endpoint, binary
// and findings are left out so their defaults can be checked.
#define MINIMAL_FIELDS \
  R"("provenance":"vantry_default","state":{"kind":"not_configured"},"remedy":")" REMEDY R"(","capabilities":{},"members":[])"
// Rendering of MINIMAL_FIELDS: omitted transport becomes Cli, omitted optionals become None, and
// omitted findings become an empty list.
#define MINIMAL_REPORT                                                                                          \
  "= VantryEndpointDoctorReport { session: None, provenance: VantryDefault, transport: Cli, endpoint: None, "   \
  "binary: None, state: NotConfigured, remedy: \"" REMEDY "\", capabilities: VantryEndpointCapabilitiesDoctorReport " \
  "{ live_handoff: None }, members: [], findings: [] }"

// Transport reads as a lowercase string or a single-key map. null, integers, an empty map or a
// two-key map fail with a bare "expected value", and {"cli":1} fails because the variant takes no
// value. Missing-field errors point at the closing brace: in the missing-remedy case that brace is
// the 83rd character. Member names are case-sensitive, so "Provenance" is ignored and provenance
// counts as missing. A null endpoint equals an absent one, but a null remedy or findings is a type
// error.
TEST(VantryEndpointDoctorReport, ObjectForm) {
  static constexpr Case kCases[] = {
      {"{" MINIMAL_FIELDS "}", MINIMAL_REPORT},
      {R"({"transport":null,)" MINIMAL_FIELDS "}", "expected value at line 1 column 14"},
      {R"({"transport":1,)" MINIMAL_FIELDS "}", "expected value at line 1 column 14"},
      {R"({"transport":"CLI",)" MINIMAL_FIELDS "}",
       "unknown variant `CLI`, expected `cli` or `socket` at line 1 column 18"},
      {R"({"transport":{"cli":null,"socket":null},)" MINIMAL_FIELDS "}", "expected value at line 1 column 24"},
      {R"({"transport":{},)" MINIMAL_FIELDS "}", "expected value at line 1 column 15"},
      {R"({"transport":{"cli":1},)" MINIMAL_FIELDS "}", "invalid type: integer `1`, expected unit at line 1 column 21"},
      {R"({"provenance":"vantry_default","state":{"kind":"not_configured"},"capabilities":{}})",
       "missing field `remedy` at line 1 column 83"},
      {R"({"Provenance":"vantry_default","state":{"kind":"not_configured"},"remedy":"r","capabilities":{},"members":[]})",
       "missing field `provenance` at line 1 column 109"},
      {R"({"session":null,)" MINIMAL_FIELDS R"(,"session":"s"})", "duplicate field `session` at line 1 column 220"},
      {R"({"endpoint":"$HOME/v/s",)" MINIMAL_FIELDS "}",
       "= VantryEndpointDoctorReport { session: None, provenance: VantryDefault, transport: Cli, endpoint: "
       "Some(VantryEndpointDisplay(\"$HOME/v/s\")), binary: None, state: NotConfigured, remedy: \"" REMEDY
       "\", capabilities: VantryEndpointCapabilitiesDoctorReport { live_handoff: None }, members: [], findings: [] }"},
      {R"({"endpoint":"/tmp/v.sock",)" MINIMAL_FIELDS "}", DISPLAY_MESSAGE("/tmp/v.sock") " at line 1 column 25"},
      {R"({"endpoint":null,)" MINIMAL_FIELDS "}", MINIMAL_REPORT},
      {R"({"binary":{"provenance":"path"},)" MINIMAL_FIELDS "}", "missing field `path` at line 1 column 31"},
      {R"({"binary":["/bin/v"],)" MINIMAL_FIELDS "}",
       "invalid length 1, expected struct VantryBinaryResolution with 2 elements at line 1 column 20"},
      {R"({"binary":{"path":"/bin/v","provenance":{"configured":null}},"transport":{"socket":null},)" MINIMAL_FIELDS "}",
       "= VantryEndpointDoctorReport { session: None, provenance: VantryDefault, transport: Socket, endpoint: None, "
       "binary: Some(VantryBinaryResolution { path: \"/bin/v\", provenance: Configured }), state: NotConfigured, "
       "remedy: \"" REMEDY "\", capabilities: VantryEndpointCapabilitiesDoctorReport { live_handoff: None }, "
       "members: [], findings: [] }"},
      {R"({"state":{"kind":"ok","version":"1.2"},"provenance":"session"})",
       VERSION_MESSAGE " at line 1 column 38"},
      {R"({"remedy":null,)" MINIMAL_FIELDS "}", "invalid type: null, expected a string at line 1 column 14"},
      {R"({"findings":null,)" MINIMAL_FIELDS "}", "invalid type: null, expected a sequence at line 1 column 16"},
  };
  // Runs the object-form report cases through the report reader.
  jt::expect_text_cases<VantryEndpointDoctorReport>(kCases);
}

// Capabilities read from an object or an array whose single element may be left out, null or a
// boolean. Unknown object members are ignored. A second array element is reported as trailing
// characters.
TEST(VantryEndpointDoctorReport, Capabilities) {
  static constexpr Case kCases[] = {
      {"[]", "= VantryEndpointCapabilitiesDoctorReport { live_handoff: None }"},
      {R"({"other":1})", "= VantryEndpointCapabilitiesDoctorReport { live_handoff: None }"},
      {"[true]", "= VantryEndpointCapabilitiesDoctorReport { live_handoff: Some(true) }"},
      {"[null]", "= VantryEndpointCapabilitiesDoctorReport { live_handoff: None }"},
      {"[true,false]", "trailing characters at line 1 column 7"},
      {R"({"live_handoff":null,"live_handoff":true})", "duplicate field `live_handoff` at line 1 column 35"},
  };
  // Runs the capabilities cases through their reader.
  jt::expect_text_cases<VantryEndpointCapabilitiesDoctorReport>(kCases);
}

TEST(VantryEndpointDoctorReport, ArrayForm) {
  // Nine elements in field order: session, provenance, transport, endpoint, binary, state, remedy,
  // capabilities and members. Findings is the optional tenth.
  const std::string nine = R"([null,"vantry_default","cli",null,null,["not_configured"],")" REMEDY R"(",[],[])";
  // Nine elements read with findings defaulted to empty.
  EXPECT_EQ(jt::read_text<VantryEndpointDoctorReport>(nine + "]"), MINIMAL_REPORT);
  // An explicit empty tenth element gives the same report.
  EXPECT_EQ(jt::read_text<VantryEndpointDoctorReport>(nine + ",[]]"), MINIMAL_REPORT);
  // An eleventh element fails as trailing characters, not as a length error.
  EXPECT_EQ(jt::read_text<VantryEndpointDoctorReport>(nine + ",[],1]"), "trailing characters at line 1 column 159");
  // Shorter arrays report how many elements were read against the full count of 10. For example,
  // the eight-element case stops where members would start.
  static constexpr Case kCases[] = {
      {"[]", "invalid length 0, expected struct VantryEndpointDoctorReport with 10 elements at line 1 column 2"},
      {R"(["s","session"])",
       "invalid length 3, expected struct VantryEndpointDoctorReport with 10 elements at line 1 column 15"},
      {R"(["s","session","cli",null,null,["not_configured"],"r",[]])",
       "invalid length 8, expected struct VantryEndpointDoctorReport with 10 elements at line 1 column 57"},
  };
  // Runs the short-array cases through the report reader.
  jt::expect_text_cases<VantryEndpointDoctorReport>(kCases);
}

// ------------------------------------------------------------ the sections

#define DEFAULT_BREAKER                                                                                          \
  "VantryBreakerDoctorReport { state: Closed, retry_after_ms: None, consecutive_failures: None, last_error_code: " \
  "None, last_error_detail: None }"
// A breaker read with only state "open" renders with the same None fields as the default closed
// breaker.
#define OPEN_BREAKER                                                                                           \
  "VantryBreakerDoctorReport { state: Open, retry_after_ms: None, consecutive_failures: None, last_error_code: " \
  "None, last_error_detail: None }"

// The section reads as an object or an array of configured, endpoints, breaker and error. {} and
// [null] both give all defaults, yet [] fails asking for 4 elements. An omitted breaker defaults
// to closed, but an explicit null breaker or endpoints list is a type error. Unknown names such as
// "Breaker" are ignored. The error finding may use its array form, and errors inside an endpoint
// surface with their position.
TEST(VantryDoctorReport, Section) {
  static constexpr Case kCases[] = {
      {"{}", "= VantryDoctorReport { configured: None, endpoints: [], breaker: " DEFAULT_BREAKER ", error: None }"},
      {"[null]", "= VantryDoctorReport { configured: None, endpoints: [], breaker: " DEFAULT_BREAKER ", error: None }"},
      {"[]", "invalid length 0, expected struct VantryDoctorReport with 4 elements at line 1 column 2"},
      {"null", "invalid type: null, expected struct VantryDoctorReport at line 1 column 4"},
      {R"({"configured":true,"endpoints":[],"breaker":{"state":"open"},"error":null})",
       "= VantryDoctorReport { configured: Some(true), endpoints: [], breaker: " OPEN_BREAKER ", error: None }"},
      {R"([true,[],{"state":"open"},null])",
       "= VantryDoctorReport { configured: Some(true), endpoints: [], breaker: " OPEN_BREAKER ", error: None }"},
      {R"([true,[],{"state":"open"},null,1])", "trailing characters at line 1 column 32"},
      {R"({"endpoints":null})", "invalid type: null, expected a sequence at line 1 column 17"},
      {R"({"breaker":null})", "invalid type: null, expected struct VantryBreakerDoctorReport at line 1 column 15"},
      {R"({"Breaker":null})",
       "= VantryDoctorReport { configured: None, endpoints: [], breaker: " DEFAULT_BREAKER ", error: None }"},
      {R"({"breaker":{"state":"open"},"breaker":{"state":"open"}})", "duplicate field `breaker` at line 1 column 37"},
      {R"({"error":["error","QEL_VANTRY_UNAVAILABLE","down",null]})",
       "= VantryDoctorReport { configured: None, endpoints: [], breaker: " DEFAULT_BREAKER
       ", error: Some(DoctorFinding { severity: Error, code: VantryUnavailable, message: \"down\", remediation: None }) }"},
      {R"({"endpoints":[{"provenance":"session","state":{"kind":"ok"},"remedy":"","capabilities":[],"members":[]}]})",
       "missing field `version` at line 1 column 59"},
  };
  // Runs the section cases through the VantryDoctorReport reader.
  jt::expect_text_cases<VantryDoctorReport>(kCases);
}

// state is required and reads as "closed" or "open", or as the map form {"open":null}. Case is
// significant and null is refused. A one-element array fails, while three elements read with the
// remaining fields defaulted. consecutive_failures is u32 and retry_after_ms is u64.
// 18446744073709551616, one past the u64 maximum, and -0 are both taken as floats and rejected.
// last_error_code must be an exact QEL code name or null.
TEST(VantryBreakerDoctorReport, Breaker) {
  static constexpr Case kCases[] = {
      {"{}", "missing field `state` at line 1 column 2"},
      {R"({"state":{"open":null}})", "= " OPEN_BREAKER},
      {R"({"state":"Open"})", "unknown variant `Open`, expected `closed` or `open` at line 1 column 15"},
      {R"({"state":null})", "expected value at line 1 column 10"},
      {R"(["closed"])", "invalid length 1, expected struct VantryBreakerDoctorReport with 5 elements at line 1 column 10"},
      {R"(["closed",null,null])", "= " DEFAULT_BREAKER},
      {R"(["open",0,4294967295,"QEL_VANTRY_UNAVAILABLE","d"])",
       "= VantryBreakerDoctorReport { state: Open, retry_after_ms: Some(0), consecutive_failures: Some(4294967295), "
       "last_error_code: Some(VantryUnavailable), last_error_detail: Some(\"d\") }"},
      {R"(["open",0,1,"QEL_VANTRY_UNAVAILABLE","d",1])", "trailing characters at line 1 column 42"},
      {R"({"state":"open","consecutive_failures":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 49"},
      {R"({"state":"open","consecutive_failures":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 41"},
      {R"({"state":"open","consecutive_failures":2.5})",
       "invalid type: floating point `2.5`, expected u32 at line 1 column 42"},
      {R"({"state":"open","retry_after_ms":18446744073709551616})",
       "invalid type: floating point `18446744073709552000`, expected u64 at line 1 column 53"},
      {R"({"state":"open","retry_after_ms":-0})", "invalid type: floating point `-0`, expected u64 at line 1 column 35"},
      {R"({"state":"open","last_error_code":"qel_vantry_unavailable"})",
       "unknown QEL error code: qel_vantry_unavailable at line 1 column 59"},
      {R"({"state":"open","last_error_code":null})", "= " OPEN_BREAKER},
      {R"({"state":"open","last_error_code":50})", "invalid type: integer `50`, expected a string at line 1 column 36"},
  };
  // Runs the breaker cases through its reader.
  jt::expect_text_cases<VantryBreakerDoctorReport>(kCases);
}

// The queue pump holds an optional last tick and a breaker. Both may be omitted in object and
// array forms, giving None and the default closed breaker. A third array element fails as trailing
// characters, and a bare null is not a record.
TEST(VantryQueuePumpDoctorReport, QueuePump) {
  static constexpr Case kCases[] = {
      {"{}", "= VantryQueuePumpDoctorReport { last_tick_at: None, breaker: " DEFAULT_BREAKER " }"},
      {"[]", "= VantryQueuePumpDoctorReport { last_tick_at: None, breaker: " DEFAULT_BREAKER " }"},
      {R"({"last_tick_at":null})", "= VantryQueuePumpDoctorReport { last_tick_at: None, breaker: " DEFAULT_BREAKER " }"},
      {R"([null,{"state":"open"}])", "= VantryQueuePumpDoctorReport { last_tick_at: None, breaker: " OPEN_BREAKER " }"},
      {R"([null,{"state":"open"},1])", "trailing characters at line 1 column 24"},
      {"null", "invalid type: null, expected struct VantryQueuePumpDoctorReport at line 1 column 4"},
  };
  // Runs the queue-pump cases through its reader.
  jt::expect_text_cases<VantryQueuePumpDoctorReport>(kCases);
}

}  // namespace
}  // namespace qel::status
