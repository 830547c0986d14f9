/*
 * Converts requests between the DaemonRequest form and the transport form, and checks at compile
 * time that the request variant lines up with DaemonRequestKind. Mailbox reads (Receive, List,
 * Peek) are wrapped in a boxed MailboxRequest on the way out and unwrapped on the way back. Every
 * other alternative moves across as the same type, so from_transport_request undoes
 * convert_to_transport_request.
 */
#include "daemon/daemon_request.hpp"

#include <type_traits>
#include <utility>

namespace qel::daemon {
namespace {

// Every alternative sits at the index of its kind.
template <std::size_t... I>
constexpr bool kinds_in_order(std::index_sequence<I...>) {
  using V = decltype(DaemonRequest::value);
  // This folds over every index. For example, index 0 must hold a type whose kind is the
  // enumerator with value 0, which lets DaemonRequest::kind() be a plain cast of value.index().
  return ((std::variant_alternative_t<I, V>::kind == static_cast<DaemonRequestKind>(I)) && ...);
}
// A kind added without a matching alternative, or an alternative added without a kind, fails to
// compile here.
static_assert(std::variant_size_v<decltype(DaemonRequest::value)> == kDaemonRequestKindCount);
static_assert(kinds_in_order(std::make_index_sequence<kDaemonRequestKindCount>{}));

template <class A>
constexpr bool is_mailbox_read = std::is_same_v<A, DaemonRequest::Receive> ||
                                 std::is_same_v<A, DaemonRequest::List> || std::is_same_v<A, DaemonRequest::Peek>;

}  // namespace

bool acknowledges_message(const DaemonRequest& request) noexcept {
  const auto* send = std::get_if<DaemonRequest::Send>(&request.value);
  // Only Send carries the acknowledgement field, so every other kind yields false.
  return send != nullptr && send->payload->acknowledges_message_id.has_value();
}

DaemonTransportRequest convert_to_transport_request(DaemonRequest request) {
  return std::visit(
      [](auto&& alt) -> DaemonTransportRequest {
        using A = std::remove_cvref_t<decltype(alt)>;
        if constexpr (is_mailbox_read<A>) {
          // Each read becomes the MailboxRequest alternative of the same type, placed in a new
          // heap box.
          return {DaemonTransportRequest::Mailbox(MailboxRequest{std::move(alt)})};
        } else {
          return {std::move(alt)};
        }
      },
      std::move(request.value));
}

DaemonRequest from_transport_request(DaemonTransportRequest request) {
  return std::visit(
      [](auto&& alt) -> DaemonRequest {
        using A = std::remove_cvref_t<decltype(alt)>;
        if constexpr (std::is_same_v<A, DaemonTransportRequest::Mailbox>) {
          // Takes the MailboxRequest out of its box. The inner visit then rebuilds the
          // DaemonRequest alternative of the same type.
          MailboxRequest mailbox = std::move(alt).take();
          return std::visit([](auto&& read) -> DaemonRequest { return {std::move(read)}; },
                            std::move(mailbox.value));
        } else {
          return {std::move(alt)};
        }
      },
      std::move(request.value));
}

}  // namespace qel::daemon
