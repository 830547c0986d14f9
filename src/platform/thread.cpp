#include "platform/thread.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <exception>

namespace qel::platform {
namespace {

thread_local std::string t_full_name;

// Linux keeps 15 bytes plus the terminator.
constexpr std::size_t kOsNameBytes = 15;

std::string os_cut(std::string_view name) {
  if (name.size() <= kOsNameBytes) return std::string(name);
  std::size_t cut = kOsNameBytes;
  // Never cut inside a UTF-8 sequence: back up over continuation bytes.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

}  // namespace

void set_current_thread_name(std::string_view full_name) {
  t_full_name.assign(full_name);
  const std::string cut = os_cut(full_name);
  pthread_setname_np(pthread_self(), cut.c_str());
}

const std::string& current_thread_name() noexcept { return t_full_name; }

std::string os_thread_name() {
  std::array<char, 64> buffer{};
  if (pthread_getname_np(pthread_self(), buffer.data(), buffer.size()) != 0) return {};
  return std::string(buffer.data());
}

std::uint64_t current_os_thread_id() noexcept { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

std::thread spawn_named(std::string full_name, std::function<void()> body) {
  return std::thread([name = std::move(full_name), body = std::move(body)]() {
    set_current_thread_name(name);
    body();
  });
}

// A caught exception that is not a C++ one leaves no current exception
// behind; the forced unwind is the only such one a thread of this process meets.
bool caught_thread_unwind() noexcept { return !std::current_exception(); }

}  // namespace qel::platform
