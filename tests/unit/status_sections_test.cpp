// The probe sections of the diagnostic report beside Vantry: daemon runtime
// and peer configuration, post-send delivery, escalation recipients and radiz
// receivers.

#include <gtest/gtest.h>

#include <string>

#include "json_test_support.hpp"
#include "status/daemon_runtime_report.hpp"
#include "status/escalation_report.hpp"
#include "status/post_send_report.hpp"
#include "status/radiz_receivers_report.hpp"

namespace qel::status {
namespace {

using jt::Case;

// ADDRESS_RECOVERY is the second line that every address parse error carries, placed before the
// position suffix.
#define ADDRESS_RECOVERY "\n  Recovery: Correct the QEL address or team selection and retry."

// ------------------------------------------------------------ daemon runtime

#define EMPTY_PEERS                                                                                            \
  "PeerConfigDoctorReport { configured_interface_count: 2, enabled_interface_count: 1, certificate_fingerprint: " \
  "None, trusted_peer_count: 0, enabled_trusted_peer_count: 0, trusted_peers: [], legacy_literal_ip_peers: [], "  \
  "validation_failure: None }"

// findings is required and takes no null, while peer_config may be absent or null. The array form
// accepts [[]] as one element with peer_config left out, but it needs at least the findings
// element and rejects a third. The nested [2,1,null,0,0] is the array form of
// PeerConfigDoctorReport and reads as EMPTY_PEERS.
TEST(DaemonRuntimeDoctorReport, Section) {
  static constexpr Case kCases[] = {
      {R"({"findings":[]})", "= DaemonRuntimeDoctorReport { findings: [], peer_config: None }"},
      {R"({"findings":[],"peer_config":null})", "= DaemonRuntimeDoctorReport { findings: [], peer_config: None }"},
      {R"({"peer_config":null})", "missing field `findings` at line 1 column 20"},
      {R"({"findings":null})", "invalid type: null, expected a sequence at line 1 column 16"},
      {"[[]]", "= DaemonRuntimeDoctorReport { findings: [], peer_config: None }"},
      {"[]", "invalid length 0, expected struct DaemonRuntimeDoctorReport with 2 elements at line 1 column 2"},
      {"[[],null,0]", "trailing characters at line 1 column 10"},
      {"[[],[2,1,null,0,0]]", "= DaemonRuntimeDoctorReport { findings: [], peer_config: Some(" EMPTY_PEERS ") }"},
  };
  jt::expect_text_cases<DaemonRuntimeDoctorReport>(kCases);
}

TEST(PeerConfigDoctorReport, Counts) {
  // In the object form the four counts are required. The certificate fingerprint, both peer lists
  // and the validation failure default to None or empty. trusted_peers given as null is refused
  // rather than taken as empty. Counts are u64, so negatives, fractions and numeric strings fail.
  // In the array form the first five positions are required, including the fingerprint slot as
  // null, so [2,1,null,0,0] is the shortest accepted array. The last three may follow, and a ninth
  // element fails as trailing characters at its own column, 26.
  static constexpr Case kCases[] = {
      {R"({"configured_interface_count":2,"enabled_interface_count":1,"trusted_peer_count":0,"enabled_trusted_peer_count":0})",
       "= " EMPTY_PEERS},
      {R"({"configured_interface_count":2,"enabled_interface_count":1,"trusted_peer_count":0,"enabled_trusted_peer_count":0,"trusted_peers":null})",
       "invalid type: null, expected a sequence at line 1 column 134"},
      {R"({"configured_interface_count":2,"enabled_interface_count":1,"trusted_peer_count":0,"enabled_trusted_peer_count":0,"trusted_peers":[]})",
       "= " EMPTY_PEERS},
      {R"({"configured_interface_count":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 32"},
      {R"({"configured_interface_count":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 33"},
      {R"({"configured_interface_count":"2"})", R"(invalid type: string "2", expected u64 at line 1 column 33)"},
      {R"({"enabled_trusted_peer_count":0,"trusted_peer_count":0})",
       "missing field `configured_interface_count` at line 1 column 55"},
      {"[2,1,null,0,0]", "= " EMPTY_PEERS},
      {"[2,1]", "invalid length 3, expected struct PeerConfigDoctorReport with 8 elements at line 1 column 5"},
      {"[2,1,null]", "invalid length 3, expected struct PeerConfigDoctorReport with 8 elements at line 1 column 10"},
      {"[2,1,null,0]", "invalid length 4, expected struct PeerConfigDoctorReport with 8 elements at line 1 column 12"},
      {"[2]", "invalid length 1, expected struct PeerConfigDoctorReport with 8 elements at line 1 column 3"},
      {R"([2,1,"ab:cd",0,0,[["h",8443,true]],[["10.0.0.1",false,"m","r"]],["error","QEL_CONFIG_PARSE_FAILED","bad",null]])",
       "= PeerConfigDoctorReport { configured_interface_count: 2, enabled_interface_count: 1, certificate_fingerprint: "
       "Some(\"ab:cd\"), trusted_peer_count: 0, enabled_trusted_peer_count: 0, trusted_peers: "
       "[PeerAuthorityDoctorReport { host: \"h\", https_port: 8443, enabled: true }], legacy_literal_ip_peers: "
       "[LegacyLiteralIpPeerDoctorReport { host: \"10.0.0.1\", enabled: false, migrate_command: \"m\", revoke_command: "
       "\"r\" }], validation_failure: Some(DoctorFinding { severity: Error, code: ConfigParseFailed, message: \"bad\", "
       "remediation: None }) }"},
      {R"([2,1,null,0,0,[],[],null,1])", "trailing characters at line 1 column 26"},
  };
  // In the full eight-element case each nested value uses its own array form. A trusted peer is
  // [host, port, enabled], a legacy peer is [host, enabled, migrate, revoke], and the validation
  // failure is a four-element finding.
  jt::expect_text_cases<PeerConfigDoctorReport>(kCases);
}

TEST(PeerConfigDoctorReport, Peers) {
  // host is kept exactly as written, surrounding spaces included. https_port is a u16, so 70000
  // and -1 are out of range, and 1e3 is refused as floating point although it equals 1000. Keys
  // are case-sensitive: "Host" is skipped as unknown and host is reported missing. enabled takes
  // only a JSON boolean.
  static constexpr Case kAuthorities[] = {
      {R"({"host":" peer.example ","https_port":8443,"enabled":true})",
       R"(= PeerAuthorityDoctorReport { host: " peer.example ", https_port: 8443, enabled: true })"},
      {R"({"host":"h","https_port":70000,"enabled":true})",
       "invalid value: integer `70000`, expected u16 at line 1 column 30"},
      {R"({"host":"h","https_port":-1,"enabled":true})", "invalid value: integer `-1`, expected u16 at line 1 column 27"},
      {R"({"host":"h","https_port":1e3,"enabled":true})",
       "invalid type: floating point `1000`, expected u16 at line 1 column 28"},
      {R"({"host":"h","enabled":true})", "missing field `https_port` at line 1 column 27"},
      {R"({"Host":"h","https_port":1,"enabled":true})", "missing field `host` at line 1 column 42"},
      {R"({"host":"h","https_port":1,"enabled":"true"})",
       R"(invalid type: string "true", expected a boolean at line 1 column 43)"},
      {R"(["h",8443,true])", R"(= PeerAuthorityDoctorReport { host: "h", https_port: 8443, enabled: true })"},
      {R"(["h",8443])", "invalid length 2, expected struct PeerAuthorityDoctorReport with 3 elements at line 1 column 10"},
  };
  jt::expect_text_cases<PeerAuthorityDoctorReport>(kAuthorities);
  // The legacy peer needs all four fields and skips unknown ones such as note. Its array form
  // needs all four positions.
  static constexpr Case kLegacy[] = {
      {R"({"host":"10.0.0.1","enabled":true,"migrate_command":"m"})",
       "missing field `revoke_command` at line 1 column 56"},
      {R"({"host":"10.0.0.1","enabled":true,"migrate_command":"m","revoke_command":"r","note":[1]})",
       R"(= LegacyLiteralIpPeerDoctorReport { host: "10.0.0.1", enabled: true, migrate_command: "m", revoke_command: "r" })"},
      {R"(["10.0.0.1",true,"m"])",
       "invalid length 3, expected struct LegacyLiteralIpPeerDoctorReport with 4 elements at line 1 column 21"},
  };
  jt::expect_text_cases<LegacyLiteralIpPeerDoctorReport>(kLegacy);
}

// ------------------------------------------------------------------ post-send

TEST(PostSendDoctorReport, Section) {
  // All three fields are required, and an empty object reports config_root first. The array form
  // needs exactly three elements. config_root must be a string and is read as a path, and null is
  // not taken for an empty rules list. A hook rule has four required fields: recipient_matcher,
  // executable, argv and config_root. argv is a list of strings that may include an empty one, and
  // a number in it fails at its own column, 22.
  static constexpr Case kCases[] = {
      {R"({"config_root":"/etc/qel","external_rules":[],"recipient_paths":[]})",
       R"(= PostSendDoctorReport { config_root: "/etc/qel", external_rules: [], recipient_paths: [] })"},
      {R"(["/etc/qel",[],[]])",
       R"(= PostSendDoctorReport { config_root: "/etc/qel", external_rules: [], recipient_paths: [] })"},
      {R"(["/etc/qel",[]])", "invalid length 2, expected struct PostSendDoctorReport with 3 elements at line 1 column 15"},
      {R"(["/etc/qel",[],[],[]])", "trailing characters at line 1 column 19"},
      {R"({"external_rules":[],"recipient_paths":[]})", "missing field `config_root` at line 1 column 42"},
      {"{}", "missing field `config_root` at line 1 column 2"},
      {R"({"config_root":"a","config_root":"b"})", "duplicate field `config_root` at line 1 column 32"},
      {R"({"config_root":"a","note":{"x":[true]},"external_rules":[],"recipient_paths":[]})",
       R"(= PostSendDoctorReport { config_root: "a", external_rules: [], recipient_paths: [] })"},
      {R"({"config_root":"a","external_rules":null})", "invalid type: null, expected a sequence at line 1 column 40"},
      {R"({"config_root":5})", "invalid type: integer `5`, expected path string at line 1 column 16"},
      {R"({"config_root":"a","external_rules":[{"recipient_matcher":"*","executable":"/bin/h","config_root":"b"}]})",
       "missing field `argv` at line 1 column 102"},
      {R"({"config_root":"a","external_rules":[["*","/bin/h",[]]]})",
       "invalid length 3, expected struct PostSendHookRuleReport with 4 elements at line 1 column 54"},
      {R"(["a",[["*","/bin/h",["-v",""],"b"]],[]])",
       R"(= PostSendDoctorReport { config_root: "a", external_rules: [PostSendHookRuleReport { recipient_matcher: "*", )"
       R"(executable: "/bin/h", argv: ["-v", ""], config_root: "b" }], recipient_paths: [] })"},
      {R"(["a",[["*","/bin/h",[1],"b"]],[]])", "invalid type: integer `1`, expected a string at line 1 column 22"},
  };
  jt::expect_text_cases<PostSendDoctorReport>(kCases);
}

TEST(RecipientDeliveryPathReport, Paths) {
  // The recipient is an agent name: surrounding spaces are trimmed, and a name with '@' or only
  // spaces fails with the address parser's message. external_override carries rule, a u32 index,
  // given as {"rule":n} or [n], with unknown keys skipped. As a bare string it fails as a unit
  // variant, and an empty object, an empty or two-element array, or null fails. built_in in object
  // form needs null. A second key, an empty object, null or an array in the path slot fails with
  // "expected value".
  static constexpr Case kCases[] = {
      {R"({"recipient":"ann","path":"built_in"})",
       R"(= RecipientDeliveryPathReport { recipient: AgentName("ann"), path: BuiltIn })"},
      {R"({"recipient":" ann ","path":"disabled"})",
       R"(= RecipientDeliveryPathReport { recipient: AgentName("ann"), path: Disabled })"},
      {R"(["ann","disabled"])", R"(= RecipientDeliveryPathReport { recipient: AgentName("ann"), path: Disabled })"},
      {R"(["ann@core","disabled"])",
       "address parse failed: agent name must use only ASCII letters, digits, '-' or '_'" ADDRESS_RECOVERY
       " at line 1 column 12"},
      {R"(["  ","disabled"])", "address parse failed: agent name must not be empty" ADDRESS_RECOVERY " at line 1 column 6"},
      {R"(["ann",{"external_override":{"rule":2}}])",
       R"(= RecipientDeliveryPathReport { recipient: AgentName("ann"), path: ExternalOverride { rule: PostSendHookRuleIndex(2) } })"},
      {R"(["ann",{"external_override":[2]}])",
       R"(= RecipientDeliveryPathReport { recipient: AgentName("ann"), path: ExternalOverride { rule: PostSendHookRuleIndex(2) } })"},
      {R"(["ann",{"external_override":{"rule":4294967295,"note":true}}])",
       R"(= RecipientDeliveryPathReport { recipient: AgentName("ann"), path: ExternalOverride { rule: PostSendHookRuleIndex(4294967295) } })"},
      {R"(["ann","external_override"])", "invalid type: unit variant, expected struct variant at line 1 column 27"},
      {R"(["ann",{"external_override":{}}])", "missing field `rule` at line 1 column 30"},
      {R"(["ann",{"external_override":[]}])",
       "invalid length 0, expected struct variant RecipientDeliveryPath::ExternalOverride with 1 element at line 1 "
       "column 30"},
      {R"(["ann",{"external_override":[1,2]}])", "trailing characters at line 1 column 32"},
      {R"(["ann",{"external_override":null}])",
       "invalid type: null, expected struct variant RecipientDeliveryPath::ExternalOverride at line 1 column 32"},
      {R"(["ann",{"external_override":{"rule":4294967296}}])",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 46"},
      {R"(["ann",{"external_override":{"rule":-1}}])", "invalid value: integer `-1`, expected u32 at line 1 column 38"},
      {R"(["ann",{"external_override":{"rule":1.5}}])",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 39"},
      {R"(["ann",{"built_in":null}])", R"(= RecipientDeliveryPathReport { recipient: AgentName("ann"), path: BuiltIn })"},
      {R"(["ann",{"built_in":{}}])", "invalid type: map, expected unit at line 1 column 19"},
      {R"(["ann",{"built_in":null,"disabled":null}])", "expected value at line 1 column 23"},
      {R"(["ann",{}])", "expected value at line 1 column 9"},
      {R"(["ann",null])", "expected value at line 1 column 8"},
      {R"(["ann",["built_in"]])", "expected value at line 1 column 8"},
      {R"(["ann","BuiltIn"])",
       "unknown variant `BuiltIn`, expected one of `built_in`, `external_override`, `disabled` at line 1 column 16"},
  };
  // Variant names are case-sensitive, so BuiltIn fails with the three valid names listed, at its
  // closing quote, column 16.
  jt::expect_text_cases<RecipientDeliveryPathReport>(kCases);
}

// ------------------------------------------------------- escalation recipients

TEST(EscalationRecipientsDoctorReport, Section) {
  static constexpr Case kCases[] = {
      {R"({"daemon":[],"teams":[]})", "= EscalationRecipientsDoctorReport { daemon: [], teams: [] }"},
      {"[[],[]]", "= EscalationRecipientsDoctorReport { daemon: [], teams: [] }"},
      {"[[]]", "invalid length 1, expected struct EscalationRecipientsDoctorReport with 2 elements at line 1 column 4"},
      {"[[],[],[]]", "trailing characters at line 1 column 8"},
      {R"({"teams":[]})", "missing field `daemon` at line 1 column 12"},
      {R"({"daemon":[]})", "missing field `teams` at line 1 column 13"},
      {R"({"daemon":null,"teams":[]})", "invalid type: null, expected a sequence at line 1 column 14"},
      {R"({"daemon":[],"teams":[],"note":1})", "= EscalationRecipientsDoctorReport { daemon: [], teams: [] }"},
      {R"({"daemon":["lead@core"],"teams":[]})",
       "= EscalationRecipientsDoctorReport { daemon: [EscalationRecipientAddress(AgentAddress { agent: "
       "AgentName(\"lead\"), chat_id: None, team: Some(TeamName(\"core\")), host: None })], teams: [] }"},
      {R"({"daemon":["lead"],"teams":[]})",
       "= EscalationRecipientsDoctorReport { daemon: [EscalationRecipientAddress(AgentAddress { agent: "
       "AgentName(\"lead\"), chat_id: None, team: None, host: None })], teams: [] }"},
      {R"({"daemon":["lead:c1@core.hostb"],"teams":[]})",
       "= EscalationRecipientsDoctorReport { daemon: [EscalationRecipientAddress(AgentAddress { agent: "
       "AgentName(\"lead\"), chat_id: Some(ChatId(\"c1\")), team: Some(TeamName(\"core\")), host: "
       "Some(HostName(\"hostb\")) })], teams: [] }"},
      {R"({"daemon":[" lead @ core "],"teams":[]})",
       "= EscalationRecipientsDoctorReport { daemon: [EscalationRecipientAddress(AgentAddress { agent: "
       "AgentName(\"lead\"), chat_id: None, team: Some(TeamName(\"core\")), host: None })], teams: [] }"},
      {R"({"daemon":["a@b@c"],"teams":[]})",
       "address parse failed: address may contain only one '@'" ADDRESS_RECOVERY " at line 1 column 19"},
      {R"({"daemon":["  "],"teams":[]})",
       "address parse failed: agent name must not be empty" ADDRESS_RECOVERY " at line 1 column 16"},
      {R"({"daemon":[""],"teams":[]})",
       "address parse failed: agent name must not be empty" ADDRESS_RECOVERY " at line 1 column 14"},
      {R"({"daemon":[7],"teams":[]})", "invalid type: integer `7`, expected a string at line 1 column 12"},
  };
  jt::expect_text_cases<EscalationRecipientsDoctorReport>(kCases);
}

TEST(TeamEscalationRecipientsDoctorReport, Teams) {
  // source is a unit enumeration with the names daemon_default and team, given as a string or as a
  // single-key object whose value is null. That object rejects a non-null value, a second key, no
  // key or a non-string key, and null or a number fails with "expected value". The team is
  // trimmed, but a space inside it breaks the address rules, reported at the closing quote of "co
  // re", column 15.
  static constexpr Case kCases[] = {
      {R"({"team":"core","recipients":[],"source":"team"})",
       R"(= TeamEscalationRecipientsDoctorReport { team: TeamName("core"), recipients: [], source: Team })"},
      {R"(["core",[],"daemon_default"])",
       R"(= TeamEscalationRecipientsDoctorReport { team: TeamName("core"), recipients: [], source: DaemonDefault })"},
      {R"(["core",[]])",
       "invalid length 2, expected struct TeamEscalationRecipientsDoctorReport with 3 elements at line 1 column 11"},
      {R"({"team":"core","recipients":[]})", "missing field `source` at line 1 column 31"},
      {R"({"team":"core","team":"core"})", "duplicate field `team` at line 1 column 21"},
      {R"({"team":"core","recipients":[],"source":{"team":null}})",
       R"(= TeamEscalationRecipientsDoctorReport { team: TeamName("core"), recipients: [], source: Team })"},
      {R"({"source":{"team":1}})", "invalid type: integer `1`, expected unit at line 1 column 19"},
      {R"({"source":{"team":null,"daemon_default":null}})", "expected value at line 1 column 22"},
      {R"({"source":{}})", "expected value at line 1 column 12"},
      {R"({"source":null})", "expected value at line 1 column 11"},
      {R"({"source":0})", "expected value at line 1 column 11"},
      {R"({"source":"daemon"})", "unknown variant `daemon`, expected `daemon_default` or `team` at line 1 column 18"},
      {R"({"source":"Team"})", "unknown variant `Team`, expected `daemon_default` or `team` at line 1 column 16"},
      {R"({"source":{1:null}})", "key must be a string at line 1 column 12"},
      {R"({"team":" core ","recipients":[],"source":"team"})",
       R"(= TeamEscalationRecipientsDoctorReport { team: TeamName("core"), recipients: [], source: Team })"},
      {R"({"team":"co re","recipients":[],"source":"team"})",
       "address parse failed: team name must use only ASCII letters, digits, '-' or '_'" ADDRESS_RECOVERY
       " at line 1 column 15"},
  };
  jt::expect_text_cases<TeamEscalationRecipientsDoctorReport>(kCases);
}

// --------------------------------------------------------------- radiz receivers

#define LEASE_FIELDS                                                                              \
  R"("team":"core","agent":"ann","endpoint":"127.0.0.1:4100","registered_at":"2025-01-02T03:04:05Z",)" \
  R"("last_seen_at":"2025-01-02T03:05:00.250+02:00","last_seen_age_seconds":12,"reachable_at_last_use":true)"
// LEASE_FIELDS, LEASE_ARRAY and LEASE_REPORT describe one lease in object form, in array form and
// as read. last_seen_at, 03:05:00.250 at +02:00, is stored as 01:05:00.250Z with its milliseconds
// kept, while registered_at is already in UTC and stays as written.
#define LEASE_ARRAY \
  R"(["core","ann","127.0.0.1:4100","2025-01-02T03:04:05Z","2025-01-02T03:05:00.250+02:00",12,true])"
#define LEASE_REPORT                                                                                              \
  "RadizReceiverLeaseDoctorReport { team: TeamName(\"core\"), agent: AgentName(\"ann\"), endpoint: "              \
  "\"127.0.0.1:4100\", registered_at: IsoTimestamp(2025-01-02T03:04:05Z), last_seen_at: "                          \
  "IsoTimestamp(2025-01-02T01:05:00.250Z), last_seen_age_seconds: 12, reachable_at_last_use: true }"

TEST(RadizReceiversDoctorReport, Section) {
  // receivers is required, takes no null and has a one-element array form; [] fails, and a second
  // element is trailing. The list may mix object and array forms of leases. An element missing
  // agent fails the whole section, at column 229, the end of that element.
  static constexpr Case kCases[] = {
      {R"({"receivers":[]})", "= RadizReceiversDoctorReport { receivers: [] }"},
      {"[[]]", "= RadizReceiversDoctorReport { receivers: [] }"},
      {"[]", "invalid length 0, expected struct RadizReceiversDoctorReport with 1 element at line 1 column 2"},
      {"[[],[]]", "trailing characters at line 1 column 5"},
      {"{}", "missing field `receivers` at line 1 column 2"},
      {R"({"receivers":null})", "invalid type: null, expected a sequence at line 1 column 17"},
      {R"({"receivers":[{)" LEASE_FIELDS "}," LEASE_ARRAY "]}",
       "= RadizReceiversDoctorReport { receivers: [" LEASE_REPORT ", " LEASE_REPORT "] }"},
      {R"({"receivers":[{)" LEASE_FIELDS R"(},{"team":"core"}]})", "missing field `agent` at line 1 column 229"},
  };
  jt::expect_text_cases<RadizReceiversDoctorReport>(kCases);
}

TEST(RadizReceiverLeaseDoctorReport, Lease) {
  // All seven fields are required in both the object and array forms, a duplicate key fails and
  // unknown keys are skipped. Timestamps need an RFC 3339 string: a date alone ends too early and
  // an integer is refused by type, while a space in place of T is accepted, as the missing-team
  // error shows. last_seen_age_seconds is an i64, so 2^63 is out of range and 1.0 is refused as
  // floating point. reachable_at_last_use takes only a JSON boolean. Team " core " passes, so the
  // error comes from agent "a n".
  static constexpr Case kCases[] = {
      {"{" LEASE_FIELDS "}", "= " LEASE_REPORT},
      {LEASE_ARRAY, "= " LEASE_REPORT},
      {R"(["core","ann","127.0.0.1:4100","2025-01-02T03:04:05Z","2025-01-02T03:05:00.250+02:00",12])",
       "invalid length 6, expected struct RadizReceiverLeaseDoctorReport with 7 elements at line 1 column 89"},
      {R"(["core","ann","127.0.0.1:4100","2025-01-02T03:04:05Z","2025-01-02T03:05:00.250+02:00",12,true,1])",
       "trailing characters at line 1 column 95"},
      {R"({"team":"core","agent":"ann","endpoint":"e","registered_at":"2025-01-02T03:04:05Z","last_seen_at":"2025-01-02T03:04:05Z","last_seen_age_seconds":1})",
       "missing field `reachable_at_last_use` at line 1 column 147"},
      {R"({"team":"core","registered_at":"2025-01-02T03:04:05Z"})", "missing field `agent` at line 1 column 54"},
      {R"({"endpoint":"a","endpoint":"b"})", "duplicate field `endpoint` at line 1 column 26"},
      {"{" LEASE_FIELDS R"(,"capability":"AAAA"})", "= " LEASE_REPORT},
      {R"({"registered_at":"2025-01-02 03:04:05Z"})", "missing field `team` at line 1 column 40"},
      {R"({"registered_at":"2025-01-02"})", "premature end of input at line 1 column 30"},
      {R"({"registered_at":1735787045})",
       "invalid type: integer `1735787045`, expected an RFC 3339 formatted date and time string at line 1 column 27"},
      {R"({"last_seen_age_seconds":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 44"},
      {R"({"last_seen_age_seconds":1.0})", "invalid type: floating point `1`, expected i64 at line 1 column 28"},
      {R"({"reachable_at_last_use":"true"})", R"(invalid type: string "true", expected a boolean at line 1 column 31)"},
      {R"({"reachable_at_last_use":1})", "invalid type: integer `1`, expected a boolean at line 1 column 26"},
      {R"({"team":" core ","agent":"a n"})",
       "address parse failed: agent name must use only ASCII letters, digits, '-' or '_'" ADDRESS_RECOVERY
       " at line 1 column 31"},
  };
  jt::expect_text_cases<RadizReceiverLeaseDoctorReport>(kCases);
  // Values the daemon reports are carried as they are.
  static constexpr Case kValues[] = {
      {R"(["core","ann"," 127.0.0.1:1 ","2025-01-02 03:04:05Z","2025-01-02T03:04:05utc",-5,false])",
       "= RadizReceiverLeaseDoctorReport { team: TeamName(\"core\"), agent: AgentName(\"ann\"), endpoint: \" "
       "127.0.0.1:1 \", registered_at: IsoTimestamp(2025-01-02T03:04:05Z), last_seen_at: "
       "IsoTimestamp(2025-01-02T03:04:05Z), last_seen_age_seconds: -5, reachable_at_last_use: false }"},
      {R"([" core ","ann","not an address","2025-01-02T03:04:05Z","2025-01-02T03:04:05Z",-9223372036854775808,true])",
       "= RadizReceiverLeaseDoctorReport { team: TeamName(\"core\"), agent: AgentName(\"ann\"), endpoint: \"not an "
       "address\", registered_at: IsoTimestamp(2025-01-02T03:04:05Z), last_seen_at: "
       "IsoTimestamp(2025-01-02T03:04:05Z), last_seen_age_seconds: -9223372036854775808, reachable_at_last_use: true }"},
  };
  // The endpoint is kept as written, spaces and non-address text included, and the age may be
  // negative down to the i64 minimum. The timestamps accept a space for T and a lowercase utc
  // suffix, both stored as Z, and team " core " is trimmed to core.
  jt::expect_text_cases<RadizReceiverLeaseDoctorReport>(kValues);
}

}  // namespace
}  // namespace qel::status
