#pragma once
// DaemonRequest: one request to the daemon, one of sixteen kinds in the fixed
// order of DaemonRequestKind (request_kind.hpp); the variant's index is the
// kind's index. DaemonTransportRequest: the form in which a request travels
// through the daemon transport, the three mailbox reads held together in one
// boxed MailboxRequest. The two convert into each other without loss.
//
// Requests are move-only: the Send payload and the mailbox reads of the
// transport form live in heap allocations of their own (OnHeap), which
// conversions hand over instead of copying.
//
//   DaemonRequest request{DaemonRequest::List{std::move(list_request)}};
//   if (const auto* send = std::get_if<DaemonRequest::Send>(&request.value)) {
//     bool acknowledges = send->payload->acknowledges_message_id.has_value();
//   }

#include <variant>

#include "daemon/on_heap.hpp"
#include "daemon/control_requests.hpp"
#include "daemon/request_kind.hpp"
#include "daemon/requests.hpp"
#include "daemon/search_request.hpp"

namespace qel::daemon {

// One request kind with its payload.
template <DaemonRequestKind K, class Payload>
struct KindRequest {
  static constexpr DaemonRequestKind kind = K;
  Payload payload;
  friend bool operator==(const KindRequest&, const KindRequest&) = default;
};

// The payload of RuntimeReload, which carries none.
struct NoPayload {
  friend bool operator==(const NoPayload&, const NoPayload&) = default;
};

struct DaemonRequest {
  using Kind = DaemonRequestKind;
  using Send = KindRequest<Kind::Send, OnHeap<SendRequest>>;
  using TaskMove = KindRequest<Kind::TaskMove, TaskMoveRequest>;
  using Compatibility = KindRequest<Kind::Compatibility, CompatibilityRequest>;
  using Heartbeat = KindRequest<Kind::Heartbeat, TeamMemberHeartbeatRequest>;
  using QueueGetNext = KindRequest<Kind::QueueGetNext, QueueGetNextRequest>;
  using RadizReceiverRegister = KindRequest<Kind::RadizReceiverRegister, RadizReceiverRegisterRequest>;
  using RadizReceiverRefresh = KindRequest<Kind::RadizReceiverRefresh, RadizReceiverLeaseRequest>;
  using RadizReceiverUnregister = KindRequest<Kind::RadizReceiverUnregister, RadizReceiverLeaseRequest>;
  using RadizReceiverLookup = KindRequest<Kind::RadizReceiverLookup, RadizReceiverLookupRequest>;
  using List = KindRequest<Kind::List, ListRequest>;
  using Peek = KindRequest<Kind::Peek, PeekRequest>;
  using Receive = KindRequest<Kind::Receive, ReceiveRequest>;
  using Clear = KindRequest<Kind::Clear, ClearRequest>;
  using Doctor = KindRequest<Kind::Doctor, DoctorRequest>;
  using Search = KindRequest<Kind::Search, SearchRequest>;
  using RuntimeReload = KindRequest<Kind::RuntimeReload, NoPayload>;

  std::variant<Send, TaskMove, Compatibility, Heartbeat, QueueGetNext, RadizReceiverRegister, RadizReceiverRefresh,
               RadizReceiverUnregister, RadizReceiverLookup, List, Peek, Receive, Clear, Doctor, Search,
               RuntimeReload>
      value;

  [[nodiscard]] DaemonRequestKind kind() const noexcept { return static_cast<DaemonRequestKind>(value.index()); }
  friend bool operator==(const DaemonRequest&, const DaemonRequest&) = default;
};

// True for a Send whose acknowledges_message_id is present: its reply is an
// acknowledgement rather than a plain send outcome.
[[nodiscard]] bool acknowledges_message(const DaemonRequest& request) noexcept;

// One of the three mailbox reads, in this order: Receive, List, Peek.
struct MailboxRequest {
  std::variant<DaemonRequest::Receive, DaemonRequest::List, DaemonRequest::Peek> value;
  friend bool operator==(const MailboxRequest&, const MailboxRequest&) = default;
};

// Fourteen variants in this order: Mailbox, then the other kinds in the
// order Send, TaskMove, Clear, Doctor, Search, Compatibility, Heartbeat,
// QueueGetNext, RadizReceiverRegister, RadizReceiverRefresh,
// RadizReceiverUnregister, RadizReceiverLookup, RuntimeReload, each with the
// payload of the DaemonRequest kind of the same name.
struct DaemonTransportRequest {
  using Mailbox = OnHeap<MailboxRequest>;

  std::variant<Mailbox, DaemonRequest::Send, DaemonRequest::TaskMove, DaemonRequest::Clear, DaemonRequest::Doctor,
               DaemonRequest::Search, DaemonRequest::Compatibility, DaemonRequest::Heartbeat,
               DaemonRequest::QueueGetNext, DaemonRequest::RadizReceiverRegister,
               DaemonRequest::RadizReceiverRefresh, DaemonRequest::RadizReceiverUnregister,
               DaemonRequest::RadizReceiverLookup, DaemonRequest::RuntimeReload>
      value;

  friend bool operator==(const DaemonTransportRequest&, const DaemonTransportRequest&) = default;
};

// List, Peek and Receive go into a new MailboxRequest box; Send hands its
// box over; every other kind moves its payload into the variant of the same
// name. Cannot fail.
[[nodiscard]] DaemonTransportRequest convert_to_transport_request(DaemonRequest request);

// The same conversion, under the name the session operations use.
[[nodiscard]] inline DaemonTransportRequest into_transport_request(DaemonRequest request) {
  return convert_to_transport_request(std::move(request));
}

// The exact inverse: a Mailbox gives back its List, Peek or Receive and its
// box is freed. Cannot fail.
[[nodiscard]] DaemonRequest from_transport_request(DaemonTransportRequest request);

}  // namespace qel::daemon
