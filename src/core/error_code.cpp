/*
 * Maps each QelErrorCode to its wire name, member name and recovery hint through one table,
 * kCodes. The table is generated from the same error_codes.def list as the enumeration, so a
 * code's ordinal is its row index. Look-ups index the table directly and treat any ordinal past
 * its end as no member. Parsing scans the table by name, and the JSON rule and debug writer for
 * codes are built on these look-ups.
 */
#include "core/error_code.hpp"

#include <array>

#include "core/error_json.hpp"

namespace qel {
namespace {

// One row per code: the upper-case wire name, the enumeration member spelled as text, and the
// number of its hint.
struct CodeRow {
  std::string_view name;
  std::string_view member;
  std::uint8_t hint;  // 1-based index into kHints
};

// Hints are shared between codes. A row refers to a hint by number, so adding or reordering
// entries here changes the hint of every row that uses a shifted number.
constexpr std::array<std::string_view, 46> kHints = {
    "Repair the active QEL configuration and retry.",  // 1
    "Set a valid QEL identity before retrying.",  // 2
    "Confirm the target team and member before retrying.",  // 3
    "Ensure qel-daemon binary is installed, then restore the single local daemon to a healthy serving state and retry.",  // 4
    "Inspect the mailbox or daemon-side effects before attempting this request again.",  // 5
    "Wait for the daemon to finish an in-flight request, then retry.",  // 6
    "Wait for bounded blocking capacity to become available, then retry within a fresh request deadline.",  // 7
    "Inspect the stalled blocking operation and retry only after its bounded capacity recovers.",  // 8
    "Inspect the peer's delivery status before attempting this request again.",  // 9
    "Use `mutual-tls` or `plaintext-test` with --peer-wire-security, then restart the daemon.",  // 10
    "Remove the environment or durable peer-wire setting and use the documented daemon launch argument.",  // 11
    "Restart in mutual-TLS mode and verify the enabled peer identity, certificate, and exact trust record.",  // 12
    "Correct the registered peer hostname and certificate pin; do not use plaintext-test as a recovery.",  // 13
    "Check peer reachability and retry the bounded transport operation when the peer is available.",  // 14
    "Inspect the peer TLS protocol configuration and correct it before retrying.",  // 15
    "Correct the QEL address or team selection and retry.",  // 16
    "Repair mailbox access or wait for the competing operation, then retry.",  // 17
    "Inspect the logged diagnostic context before retrying.",  // 18
    "Correct the invalid QEL request or state before retrying.",  // 19
    "Re-read local endpoint metadata and authenticate with the newly published capability.",  // 20
    "Remove template dependencies or use the confined render operation before retrying.",  // 21
    "Correct the template source or its supplied variables before retrying.",  // 22
    "Repair telemetry configuration; QEL will continue with telemetry disabled.",  // 23
    "Inspect telemetry diagnostics and repair the exporter if durable observability is required.",  // 24
    "Repair the invalid serialized QEL data before retrying.",  // 25
    "Correct the referenced path or file-policy input before retrying.",  // 26
    "Retry after the bounded operation becomes available.",  // 27
    "Retry the operation; if it persists, inspect daemon health for a logger or lock failure.",  // 28
    "Check the retained-log path and permissions before retrying the log operation.",  // 29
    "Check the retained-log directory and file permissions, then restart the daemon.",  // 30
    "No operator action is required.",  // 31
    "Inspect the warning context and correct the reported condition.",  // 32
    "assign one lead: qel teams update-member <team> <member> --agent-type lead",  // 33
    "keep one lead: qel teams update-member <team> <member> --agent-type <other type>",  // 34
    "rename the member: qel-daemon is reserved for daemon-originated messages",  // 35
    "check the assignee or close the task: qel send <assignee> --task-complete <task_id> --stdin",  // 36
    "<member> is waiting for interactive input; attach to its Vantry agent and answer the prompt",  // 37
    "Use `qel teams update-member` to select the intended local backend for each member.",  // 38
    "Start or rename the Vantry agent to the roster member name and verify its configured session.",  // 39
    "Repair the configured post-send target and retry if delivery is required.",  // 40
    "Verify the Vantry target is not blocked, then retry the post-send wake.",  // 41
    "Inspect the Vantry command diagnostics and verify the Vantry server and session before retrying.",  // 42
    "Start the Vantry server and verify its socket and session configuration before retrying.",  // 43
    "Another generation now owns this radiz receiver lease; rebind to obtain a fresh generation.",  // 44
    "Repair the test transport fixture before retrying.",  // 45
    "Use `qel help --list` to inspect available topics.",  // 46
};

// Each list entry expands to {name, "member", hint}, with the member turned into a string by the #
// operator. The enumeration expands the same entries in the same order, so kCodes[i] describes the
// code whose ordinal is i, and the array size matches kErrorCodeCount.
constexpr std::array<CodeRow, kErrorCodeCount> kCodes = {{
#define QEL_ERROR_CODE(member, name, hint) {name, #member, hint},
#include "core/error_codes.def"
#undef QEL_ERROR_CODE
}};

// Hint for the values that are no member.
constexpr std::uint8_t kDiagnosticHint = 18;

}  // namespace

std::string_view as_str(QelErrorCode code) noexcept {
  const auto i = static_cast<std::size_t>(code);
  // An ordinal past the table, which a cast from an arbitrary byte can produce, yields an empty
  // view instead of a read outside the array.
  return i < kCodes.size() ? kCodes[i].name : std::string_view{};
}

std::string_view member_name(QelErrorCode code) noexcept {
  const auto i = static_cast<std::size_t>(code);
  return i < kCodes.size() ? kCodes[i].member : std::string_view{};
}

std::string_view recovery_hint(QelErrorCode code) noexcept {
  const auto i = static_cast<std::size_t>(code);
  // Row hints and kDiagnosticHint count from one. For example, kDiagnosticHint 18 reads
  // kHints[17], "Inspect the logged diagnostic context before retrying."
  const std::uint8_t hint = i < kCodes.size() ? kCodes[i].hint : kDiagnosticHint;
  return kHints[hint - 1];
}

std::string UnknownErrorCode::text() const { return "unknown QEL error code: " + input; }

Expected<QelErrorCode, UnknownErrorCode> parse_error_code(std::string_view text) {
  for (std::size_t i = 0; i < kCodes.size(); ++i) {
    // The length test rejects most names before the byte comparison. The first row whose name
    // matches exactly wins, and its index is the ordinal.
    if (kCodes[i].name.size() == text.size() && kCodes[i].name == text) {
      return static_cast<QelErrorCode>(i);
    }
  }
  // Only the failure allocates: it copies the input into the error so that its text can quote it.
  return UnknownErrorCode{std::string(text)};
}

namespace detail {

json::RuleResult<QelErrorCode> error_code_rule(std::string_view name) {
  auto parsed = parse_error_code(name);
  if (!parsed.ok()) {
    // The JSON rule reports a failure as plain text, so the UnknownErrorCode is flattened to
    // "unknown QEL error code: {input}".
    return std::string(parsed.error().text());
  }
  return *parsed;
}

// Appends the member name unquoted; for an ordinal that is no member, this appends nothing.
void debug_error_code(std::string& out, const QelErrorCode& code) { out += member_name(code); }

}  // namespace detail

}  // namespace qel
