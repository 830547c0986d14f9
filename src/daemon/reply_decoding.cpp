/*
 * Turns one daemon HTTP reply into a DaemonResponse, choosing the decoder from the request kind
 * the caller expected. decode_daemon_response routes by status. A 204 goes to the clear path,
 * which reads a base64url JSON header instead of the body. Any other 2xx body goes to
 * decode_success, which reads the JSON record for that kind. Any remaining status is read as the
 * daemon's error body. Every decoding fault becomes a MessageValidationFailed error whose text
 * names the reply label and ends with a remedy.
 */
#include "daemon/reply_decoding.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/base64url.hpp"
#include "core/text.hpp"
#include "json/codec.hpp"
#include "json/reader.hpp"

namespace qel::daemon {
namespace {

// Appended after kRecoverySeparator to every body-decoding error.
constexpr std::string_view kBodyRemedy = "ensure the daemon returns the documented JSON response body and retry";
// Lower-case; header names are compared with it case-insensitively through ascii_case_equal.
constexpr std::string_view kClearOutcomeHeader = "x-qel-clear-outcome";

// Indexed by DaemonRequestKind; a Send that acknowledges a message has its own.
constexpr std::array<std::string_view, kDaemonRequestKindCount> kReplyLabels = {
#define QEL_DAEMON_REQUEST_KIND(kind, method, path, route_id, reply_label) reply_label,
#include "daemon/request_kinds.def"
#undef QEL_DAEMON_REQUEST_KIND
};

// An acknowledging Send reads a different record (AckOutcome), so its errors get their own label.
std::string_view reply_label(ExpectedReply expected) {
  if (expected.kind == DaemonRequestKind::Send && expected.acknowledges_message) return "acknowledged write";
  return kReplyLabels[index_of(expected.kind)];
}

// QEL_MESSAGE_VALIDATION_FAILED with the decoder's remedy in place of the
// code's hint.
QelError reply_error(std::string_view text, std::string_view remedy, std::optional<std::string> cause = std::nullopt) {
  // The result is the text, then the separator, then the remedy; the optional cause is passed on
  // unchanged and carries the base64 wording.
  std::string message(text);
  message += kRecoverySeparator;
  message += remedy;
  return QelError{QelErrorCode::MessageValidationFailed, std::move(message), std::move(cause)};
}

// Example: the label "list" gives "daemon HTTP list response body is invalid: " followed by the
// JSON error's display text, with kBodyRemedy as the remedy.
QelError invalid_body(std::string_view label, const json::Error& error) {
  std::string text = "daemon HTTP ";
  text += label;
  text += " response body is invalid: ";
  text += error.display();
  return reply_error(text, kBodyRemedy);
}

template <class T>
Result<T> read_body(std::string_view label, std::string_view body) {
  auto value = json::from_json<T>(body);
  if (!value) return invalid_body(label, value.error());
  return std::move(value).value();
}

// The literal null, blanks around it allowed.
Result<void> read_null_body(std::string_view label, std::string_view body) {
  json::Reader reader(body);
  // finish() refuses anything other than blanks after the null, so " null " passes and "null x"
  // fails; both kinds of failure report the reader's error.
  if (!reader.read_null("unit") || !reader.finish()) return invalid_body(label, reader.error());
  return {};
}

// A large reply body, read into its own allocation.
template <class T>
Result<OnHeap<T>> read_boxed_body(std::string_view label, std::string_view body) {
  QEL_ASSIGN_OR_RETURN(T value, read_body<T>(label, body));
  return OnHeap<T>(std::move(value));
}

template <class Alternative, class T>
Result<DaemonResponse> respond(Result<T> payload) {
  // A failed payload passes its error through unchanged; a successful one is wrapped in the
  // DaemonResponse alternative the caller names.
  QEL_ASSIGN_OR_RETURN(T value, std::move(payload));
  return DaemonResponse{Alternative{std::move(value)}};
}

template <class Alternative>
Result<DaemonResponse> respond_empty(std::string_view label, std::string_view body) {
  QEL_TRY(read_null_body(label, body));
  return DaemonResponse{Alternative{}};
}

// Header names are case-insensitive, so "X-QEL-Clear-Outcome" matches the constant; only ASCII
// letters are folded.
bool ascii_case_equal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The value of the first line whose name (everything before its first
// colon, no blanks allowed) is the clear outcome header, trimmed.
std::optional<std::string_view> clear_outcome_value(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    const std::string_view text(line);
    const std::size_t colon = text.find(':');
    // A line with no colon is skipped, and a name with a blank before the colon does not match.
    // Only the first matching line counts: "x-qel-clear-outcome:  abc " gives "abc".
    if (colon == std::string_view::npos || !ascii_case_equal(text.substr(0, colon), kClearOutcomeHeader)) continue;
    return trim_white_space(text.substr(colon + 1));
  }
  return std::nullopt;
}

// The daemon's wording of a base64 fault. An '=' counts as padding when it
// stands in the third or fourth place of the final group of four and only
// '=' follow it; anywhere else it is an invalid symbol.
std::string base64_fault_text(std::string_view text, const Base64Error& fault) {
  // Formats the byte at fault.offset as an unsigned decimal, followed by ", offset n.".
  auto symbol = [&](std::string_view what) {
    std::string out(what);
    out += std::to_string(static_cast<unsigned char>(text[fault.offset]));
    out += ", offset ";
    out += std::to_string(fault.offset);
    out += '.';
    return out;
  };
  switch (fault.kind) {
    case Base64Error::Kind::InvalidCharacter: return symbol("Invalid symbol ");
    case Base64Error::Kind::TrailingBits: return symbol("Invalid last symbol ");
    case Base64Error::Kind::InvalidLength: return "Invalid input length: " + std::to_string(fault.offset);
    case Base64Error::Kind::Padding: break;
  }
  // This is where the final group of four starts: length 8 gives 4, and length 10 gives 8, so a
  // trailing partial group counts as the final group.
  const std::size_t final_group = text.size() % 4 == 0 ? text.size() - 4 : text.size() - text.size() % 4;
  const bool only_padding_follows = text.find_first_not_of('=', fault.offset) == std::string_view::npos;
  // In a 10-byte text the final group starts at 8, so an '=' at offset 9 fails this test and is
  // reported as an invalid symbol. In an 8-byte text, an '=' at 6 followed only by '=' is reported
  // as padding.
  if (fault.offset >= final_group + 2 && only_padding_follows) return "Invalid padding";
  return symbol("Invalid symbol ");
}

Result<DaemonResponse> decode_no_content(ExpectedReply expected, const SharedHttpResponse& reply) {
  // The checks run in a fixed order (empty body, request kind, header, base64url, JSON), and the
  // first failure is returned.
  if (!reply.body.empty()) {
    return reply_error("daemon returned a body with an HTTP 204 response",
                       "ensure the daemon returns an empty body for HTTP 204 responses");
  }
  // Only a clear request may get a 204; for any other kind it is an error, never an empty success.
  if (expected.kind != DaemonRequestKind::Clear) {
    return reply_error("daemon returned HTTP 204 for a request that does not clear messages",
                       "ensure the daemon returns HTTP 204 only for clear-message requests");
  }
  const std::optional<std::string_view> value = clear_outcome_value(reply.headers);
  if (!value) {
    return reply_error("daemon HTTP 204 response is missing clear outcome metadata",
                       "ensure the daemon includes clear outcome metadata in its HTTP 204 response");
  }
  // On failure, the daemon-style fault wording goes into the error's cause, while the message
  // itself stays generic.
  auto decoded = base64url_decode(*value);
  if (!decoded.ok()) {
    return reply_error("daemon HTTP clear outcome metadata is invalid",
                       "ensure the daemon encodes valid clear outcome metadata in its HTTP 204 response",
                       base64_fault_text(*value, decoded.error()));
  }
  const auto& bytes = *decoded;
  const std::string_view json(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // This is the same record as a 200 clear reply, but labelled "clear outcome" so errors point at
  // the header rather than the body.
  return respond<DaemonResponse::Clear>(read_body<wire::ClearOutcome>("clear outcome", json));
}

Result<DaemonResponse> decode_success(ExpectedReply expected, std::string_view body) {
  using R = DaemonResponse;
  const std::string_view label = reply_label(expected);
  // Each kind reads its own record; register, refresh, unregister and reload accept only a null
  // body.
  switch (expected.kind) {
    case DaemonRequestKind::Send:
      if (expected.acknowledges_message) {
        QEL_ASSIGN_OR_RETURN(auto outcome, read_body<wire::AckOutcome>(label, body));
        return R{R::Send{SendReply{SendReply::Acknowledged{std::move(outcome)}}}};
      } else {
        QEL_ASSIGN_OR_RETURN(auto outcome, read_body<wire::SendOutcome>(label, body));
        return R{R::Send{SendReply{SendReply::Sent{std::move(outcome)}}}};
      }
    case DaemonRequestKind::TaskMove: return respond<R::TaskMove>(read_body<wire::TaskMoveOutcome>(label, body));
    case DaemonRequestKind::Compatibility:
      return respond<R::CompatibilityVerdict>(read_body<CompatibilityVerdict>(label, body));
    case DaemonRequestKind::Heartbeat:
      return respond<R::Heartbeat>(read_body<status::TeamMemberHeartbeatResponse>(label, body));
    case DaemonRequestKind::QueueGetNext:
      return respond<R::QueueGetNext>(read_body<wire::QueueGetNextResponse>(label, body));
    case DaemonRequestKind::RadizReceiverRegister: return respond_empty<R::RadizReceiverRegister>(label, body);
    case DaemonRequestKind::RadizReceiverRefresh: return respond_empty<R::RadizReceiverRefresh>(label, body);
    case DaemonRequestKind::RadizReceiverUnregister: return respond_empty<R::RadizReceiverUnregister>(label, body);
    case DaemonRequestKind::RadizReceiverLookup:
      // Read as an optional, so a null body decodes to an empty lookup result instead of an error.
      return respond<R::RadizReceiverLookup>(read_body<std::optional<RadizReceiverLease>>(label, body));
    case DaemonRequestKind::List: return respond<R::List>(read_body<wire::ListOutcome>(label, body));
    case DaemonRequestKind::Peek: return respond<R::Peek>(read_body<wire::ReadOutcome>(label, body));
    case DaemonRequestKind::Receive: return respond<R::Receive>(read_body<wire::ReadOutcome>(label, body));
    case DaemonRequestKind::Clear: return respond<R::Clear>(read_body<wire::ClearOutcome>(label, body));
    // Doctor and search replies are boxed on the heap by their public decoders, which use the
    // labels "doctor" and "search" instead of the table's.
    case DaemonRequestKind::Doctor: return respond<R::Doctor>(decode_doctor_reply(body));
    case DaemonRequestKind::Search: return respond<R::Search>(decode_search_reply(body));
    // Breaks out so the reload kind reaches the null-body read after the switch.
    case DaemonRequestKind::RuntimeReload: break;
  }
  // Also reached by any kind value the switch does not name.
  return respond_empty<R::RuntimeViewReloaded>(label, body);
}

}  // namespace

Result<DaemonResponse> decode_daemon_response(ExpectedReply expected, const SharedHttpResponse& reply) {
  // 204 is checked first, so it never reaches decode_success even though it lies in the 2xx range.
  if (reply.status == 204) return decode_no_content(expected, reply);
  // Every status outside 200 to 299, including 1xx and 3xx, is read as an error body.
  if (reply.status < 200 || reply.status > 299) {
    auto error = deserialize_error_body(reply.body);
    // An error body that fails to parse is reported under the label "error". One that parses comes
    // back as a successful Result holding DaemonResponse::Error, so callers must check the
    // alternative as well as the Result.
    if (!error) return invalid_body("error", error.error());
    return DaemonResponse{DaemonResponse::Error{std::move(error).value()}};
  }
  return decode_success(expected, reply.body);
}

Result<OnHeap<status::DoctorReport>> decode_doctor_reply(std::string_view body) {
  return read_boxed_body<status::DoctorReport>("doctor", body);
}

Result<OnHeap<search::SearchResponse>> decode_search_reply(std::string_view body) {
  return read_boxed_body<search::SearchResponse>("search", body);
}

}  // namespace qel::daemon
