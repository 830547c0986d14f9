#include "platform/socket.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "platform/fork.hpp"

namespace qel::platform {

NativeSocket open_socket_cloexec(int family, int type, int protocol) noexcept {
  const NativeSocket socket = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (socket == kInvalidSocket) return socket;
  try {
    close_in_forked_child(socket);
  } catch (const std::bad_alloc&) {
    ::close(socket);
    errno = ENOMEM;
    return kInvalidSocket;
  }
  return socket;
}

int close_socket(NativeSocket socket) noexcept {
  withdraw_from_forked_child(socket);
  return ::close(socket);
}

OpenSockets list_open_sockets() {
  OpenSockets out;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return out;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long number = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || number == own) continue;
    struct stat info {};
    if (::fstat(static_cast<int>(number), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    out.entries.push_back({static_cast<NativeSocket>(number), static_cast<std::uint64_t>(info.st_ino)});
  }
  ::closedir(dir);
  std::sort(out.entries.begin(), out.entries.end(), [](const auto& a, const auto& b) { return a.socket < b.socket; });
  return out;
}

std::size_t make_new_sockets_cloexec(const OpenSockets& before) {
  std::size_t changed = 0;
  for (const OpenSockets::Entry& entry : list_open_sockets().entries) {
    if (std::binary_search(before.entries.begin(), before.entries.end(), entry,
                           [](const auto& a, const auto& b) {
                             return a.socket != b.socket ? a.socket < b.socket : a.identity < b.identity;
                           })) {
      continue;
    }
    const int flags = ::fcntl(entry.socket, F_GETFD);
    if (flags < 0 || (flags & FD_CLOEXEC) != 0) continue;
    if (::fcntl(entry.socket, F_SETFD, flags | FD_CLOEXEC) == 0) ++changed;
  }
  return changed;
}

}  // namespace qel::platform
