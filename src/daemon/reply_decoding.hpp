#pragma once
// The reply decoder: the daemon's HTTP reply to one request, turned into a
// DaemonResponse or a QelError. Pure: it never retries or logs. Which record
// a reply is read as follows from the request that was sent, never from the
// reply's content.
//
// By status, in this order:
//   204        only for Clear, with an empty body; the outcome travels as
//              unpadded base64url JSON in the first "x-qel-clear-outcome"
//              header line (name compared without regard to ASCII case,
//              value trimmed of white space)
//   not 2xx    the body is the daemon's QelError: the Error variant, code,
//              message and cause as the daemon wrote them
//   other 2xx  the body is the record that the request kind expects; the
//              lease calls and RuntimeReload expect the JSON null
// A body must hold exactly one JSON value, blanks around it allowed.
//
// Every failure is QEL_MESSAGE_VALIDATION_FAILED. Its message is the failure
// text, a line feed, two blanks, "Recovery: " and the decoder's own remedy in
// place of the code's usual hint, e.g. for an empty List body
//   daemon HTTP list response body is invalid: EOF while parsing a value at line 1 column 0
//     Recovery: ensure the daemon returns the documented JSON response body and retry
// where "list" is the reply's label ("write", "acknowledged write", "task
// move", "compatibility", "heartbeat", "queue get next", "radiz receiver
// register", "radiz receiver refresh", "radiz receiver unregister", "radiz
// receiver lookup", "list", "peek", "receive", "clear", "doctor", "search",
// "runtime reload"; "error" for a non-2xx body, "clear outcome" for the
// decoded 204 header). A value rule that fails inside a reply quotes the
// rule's own message, recovery line included, so that such a message holds
// two recovery lines. Only an invalid clear outcome header carries a cause:
// the base64 decoder's fault ("Invalid symbol 61, offset 4.").

#include <string_view>

#include "core/error.hpp"
#include "daemon/daemon_response.hpp"
#include "daemon/request_kind.hpp"
#include "daemon/shared_http.hpp"

namespace qel::daemon {

// What the sent request lets the decoder expect.
struct ExpectedReply {
  DaemonRequestKind kind = DaemonRequestKind::Send;
  // Send only: the request's acknowledges_message_id is present, so the
  // reply is an AckOutcome rather than a SendOutcome.
  bool acknowledges_message = false;
};

[[nodiscard]] Result<DaemonResponse> decode_daemon_response(ExpectedReply expected, const SharedHttpResponse& reply);

// The doctor reply body (status/doctor_report.hpp), under the label "doctor".
[[nodiscard]] Result<OnHeap<status::DoctorReport>> decode_doctor_reply(std::string_view body);
// The search reply body (search/search_response.hpp), under the label "search".
[[nodiscard]] Result<OnHeap<search::SearchResponse>> decode_search_reply(std::string_view body);

}  // namespace qel::daemon
