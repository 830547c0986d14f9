#pragma once
// The sixteen kinds of daemon request, in their fixed order. A kind's index
// selects its row of the route table and the reply variant that answers it;
// the order must never change.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qel::daemon {

enum class DaemonRequestKind : std::uint8_t {
  Send = 0,
  TaskMove = 1,
  Compatibility = 2,
  Heartbeat = 3,
  QueueGetNext = 4,
  RadizReceiverRegister = 5,
  RadizReceiverRefresh = 6,
  RadizReceiverUnregister = 7,
  RadizReceiverLookup = 8,
  List = 9,
  Peek = 10,
  Receive = 11,
  Clear = 12,
  Doctor = 13,
  Search = 14,
  RuntimeReload = 15,
};

inline constexpr std::size_t kDaemonRequestKindCount = 16;

[[nodiscard]] constexpr std::size_t index_of(DaemonRequestKind kind) noexcept { return static_cast<std::size_t>(kind); }

// The kind's name as written above ("RadizReceiverLookup").
[[nodiscard]] constexpr std::string_view kind_name(DaemonRequestKind kind) noexcept {
  constexpr std::array<std::string_view, kDaemonRequestKindCount> names = {
      "Send",         "TaskMove", "Compatibility", "Heartbeat",
      "QueueGetNext", "RadizReceiverRegister", "RadizReceiverRefresh", "RadizReceiverUnregister",
      "RadizReceiverLookup", "List", "Peek", "Receive",
      "Clear",        "Doctor",   "Search",        "RuntimeReload",
  };
  return names[index_of(kind)];
}

}  // namespace qel::daemon
