#pragma once
// DaemonResponse: the daemon's reply to one request, as the reply decoder
// (reply_decoding.hpp) makes it. Seventeen variants: the first sixteen
// answer the request kind of the same index (DaemonRequestKind), the last,
// Error, carries the QelError that the daemon sent with a non-2xx status. An
// Error reply is a decoded reply, not a failed call: deciding what it means
// is the caller's task.
//
//   if (const auto* list = std::get_if<DaemonResponse::List>(&response.value)) use(list->payload);
//
// The large payloads (the ReadOutcome of Peek and Receive, the doctor report,
// the search response) live in heap allocations of their own (OnHeap), so a
// response is small, move-only, and handed on without copying its payload.
//
// Debug form (quoted in the errors about unexpected replies): the variant's
// name, then the payload's debug form in parentheses, e.g.
//   Send(Sent(SendOutcome { action: Send, ... }))
//   RadizReceiverLookup(Some(RadizReceiverLease { ..., capability: LocalCapability([REDACTED]), ... }))
//   Error(QelError { code: DaemonUnavailable, message: "...", cause: None })
// and the four variants without a payload as their bare names
// ("RadizReceiverRefresh", "RuntimeViewReloaded"). A response is never read
// or written as JSON: its description exists for that debug form.

#include <optional>
#include <string>
#include <variant>

#include "core/error_json.hpp"
#include "daemon/on_heap.hpp"
#include "daemon/compatibility.hpp"
#include "daemon/receiver_lease.hpp"
#include "json/record.hpp"
#include "status/doctor_report.hpp"
#include "status/heartbeat.hpp"
#include "search/search_response.hpp"
#include "wire/ledger.hpp"
#include "wire/nudge.hpp"
#include "wire/outcomes.hpp"
#include "wire/send_outcome.hpp"

namespace qel::daemon {

// A boxed payload renders as the value it holds (a moved-from box is never rendered).
template <class T>
void json_debug(std::string& out, const OnHeap<T>& box) {
  json::debug(out, *box);
}

// The reply to a Send: Sent when the send acknowledges nothing, Acknowledged
// when it acknowledges a message. Debug form Sent(SendOutcome { .. }).
struct SendReply {
  struct Sent {
    wire::SendOutcome payload;
    friend bool operator==(const Sent&, const Sent&) = default;
  };
  struct Acknowledged {
    wire::AckOutcome payload;
    friend bool operator==(const Acknowledged&, const Acknowledged&) = default;
  };

  std::variant<Sent, Acknowledged> value;
  friend bool operator==(const SendReply&, const SendReply&) = default;
};

constexpr auto describe_json(json::tag<SendReply>) {
  return json::external_enum("SendReply", &SendReply::value,
                             json::newtype<SendReply::Sent>("Sent", &SendReply::Sent::payload),
                             json::newtype<SendReply::Acknowledged>("Acknowledged", &SendReply::Acknowledged::payload));
}

struct DaemonResponse {
  struct Send {
    SendReply payload;
    friend bool operator==(const Send&, const Send&) = default;
  };
  struct TaskMove {
    wire::TaskMoveOutcome payload;
    friend bool operator==(const TaskMove&, const TaskMove&) = default;
  };
  struct CompatibilityVerdict {
    daemon::CompatibilityVerdict payload;
    friend bool operator==(const CompatibilityVerdict&, const CompatibilityVerdict&) = default;
  };
  struct Heartbeat {
    status::TeamMemberHeartbeatResponse payload;
    friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
  };
  struct QueueGetNext {
    wire::QueueGetNextResponse payload;
    friend bool operator==(const QueueGetNext&, const QueueGetNext&) = default;
  };
  struct RadizReceiverRegister {
    friend bool operator==(const RadizReceiverRegister&, const RadizReceiverRegister&) = default;
  };
  struct RadizReceiverRefresh {
    friend bool operator==(const RadizReceiverRefresh&, const RadizReceiverRefresh&) = default;
  };
  struct RadizReceiverUnregister {
    friend bool operator==(const RadizReceiverUnregister&, const RadizReceiverUnregister&) = default;
  };
  struct RadizReceiverLookup {
    std::optional<RadizReceiverLease> payload;  // none: the daemon holds no lease
    friend bool operator==(const RadizReceiverLookup&, const RadizReceiverLookup&) = default;
  };
  struct List {
    wire::ListOutcome payload;
    friend bool operator==(const List&, const List&) = default;
  };
  struct Peek {
    OnHeap<wire::ReadOutcome> payload;
    friend bool operator==(const Peek&, const Peek&) = default;
  };
  struct Receive {
    OnHeap<wire::ReadOutcome> payload;
    friend bool operator==(const Receive&, const Receive&) = default;
  };
  struct Clear {
    wire::ClearOutcome payload;
    friend bool operator==(const Clear&, const Clear&) = default;
  };
  struct Doctor {
    OnHeap<status::DoctorReport> payload;
    friend bool operator==(const Doctor&, const Doctor&) = default;
  };
  struct Search {
    OnHeap<search::SearchResponse> payload;
    friend bool operator==(const Search&, const Search&) = default;
  };
  struct RuntimeViewReloaded {
    friend bool operator==(const RuntimeViewReloaded&, const RuntimeViewReloaded&) = default;
  };
  struct Error {
    QelError payload;
    friend bool operator==(const Error&, const Error&) = default;
  };

  std::variant<Send, TaskMove, CompatibilityVerdict, Heartbeat, QueueGetNext, RadizReceiverRegister,
               RadizReceiverRefresh, RadizReceiverUnregister, RadizReceiverLookup, List, Peek, Receive, Clear, Doctor,
               Search, RuntimeViewReloaded, Error>
      value;

  friend bool operator==(const DaemonResponse&, const DaemonResponse&) = default;
};

constexpr auto describe_json(json::tag<DaemonResponse>) {
  using R = DaemonResponse;
  return json::external_enum(
      "DaemonResponse", &R::value, json::newtype<R::Send>("Send", &R::Send::payload),
      json::newtype<R::TaskMove>("TaskMove", &R::TaskMove::payload),
      json::newtype<R::CompatibilityVerdict>("CompatibilityVerdict", &R::CompatibilityVerdict::payload),
      json::newtype<R::Heartbeat>("Heartbeat", &R::Heartbeat::payload),
      json::newtype<R::QueueGetNext>("QueueGetNext", &R::QueueGetNext::payload),
      json::unit<R::RadizReceiverRegister>("RadizReceiverRegister"),
      json::unit<R::RadizReceiverRefresh>("RadizReceiverRefresh"),
      json::unit<R::RadizReceiverUnregister>("RadizReceiverUnregister"),
      json::newtype<R::RadizReceiverLookup>("RadizReceiverLookup", &R::RadizReceiverLookup::payload),
      json::newtype<R::List>("List", &R::List::payload), json::newtype<R::Peek>("Peek", &R::Peek::payload),
      json::newtype<R::Receive>("Receive", &R::Receive::payload), json::newtype<R::Clear>("Clear", &R::Clear::payload),
      json::newtype<R::Doctor>("Doctor", &R::Doctor::payload), json::newtype<R::Search>("Search", &R::Search::payload),
      json::unit<R::RuntimeViewReloaded>("RuntimeViewReloaded"), json::newtype<R::Error>("Error", &R::Error::payload));
}

}  // namespace qel::daemon

QEL_JSON_EXTERN_DEBUG_ENTRY_POINT(::qel::daemon::DaemonResponse)
