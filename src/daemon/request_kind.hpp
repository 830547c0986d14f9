#pragma once
// The sixteen kinds of daemon request, in their fixed order, from the kind
// table request_kinds.def. A kind's index selects its row there (route, reply
// label) and the reply variant that answers it; the order must never change.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qel::daemon {

enum class DaemonRequestKind : std::uint8_t {
#define QEL_DAEMON_REQUEST_KIND(kind, method, path, route_id, reply_label) kind,
#include "daemon/request_kinds.def"
#undef QEL_DAEMON_REQUEST_KIND
};

inline constexpr std::size_t kDaemonRequestKindCount = 0
#define QEL_DAEMON_REQUEST_KIND(kind, method, path, route_id, reply_label) +1
#include "daemon/request_kinds.def"
#undef QEL_DAEMON_REQUEST_KIND
    ;

[[nodiscard]] constexpr std::size_t index_of(DaemonRequestKind kind) noexcept { return static_cast<std::size_t>(kind); }

// The kind's name as the enumerator is spelled ("RadizReceiverLookup").
[[nodiscard]] constexpr std::string_view kind_name(DaemonRequestKind kind) noexcept {
  constexpr std::array<std::string_view, kDaemonRequestKindCount> names = {
#define QEL_DAEMON_REQUEST_KIND(kind, method, path, route_id, reply_label) #kind,
#include "daemon/request_kinds.def"
#undef QEL_DAEMON_REQUEST_KIND
  };
  return names[index_of(kind)];
}

}  // namespace qel::daemon
