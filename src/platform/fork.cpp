#include "platform/fork.hpp"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

namespace qel::platform {
namespace {

// A descriptor to close in a child, with the file it referred to when it was
// registered: a number that names another file by the time of a fork (the
// owner closed it without withdrawing it) is left alone.
struct ChildClosed {
  int descriptor;
  dev_t device;
  ino_t inode;
};

// Never destroyed: a fork may come while static objects go away.
struct ForkState {
  std::atomic<std::uint64_t> generation{0};
  // Guards `closed_in_child` and the renewal of ForkSafeMutexes. The forking
  // thread holds it across fork(), so the child's copy is whole and unlocked.
  std::mutex mutex;
  std::vector<ChildClosed> closed_in_child;
};

ForkState& fork_state();

void before_fork() { fork_state().mutex.lock(); }

void after_fork_in_parent() { fork_state().mutex.unlock(); }

// Only the forking thread exists here; nothing below allocates or waits.
void after_fork_in_child() {
  ForkState& state = fork_state();
  state.generation.fetch_add(1, std::memory_order_acq_rel);
  for (const ChildClosed& entry : state.closed_in_child) {
    struct stat info {};
    if (::fstat(entry.descriptor, &info) == 0 && info.st_dev == entry.device && info.st_ino == entry.inode) {
      ::close(entry.descriptor);
    }
  }
  state.closed_in_child.clear();
  state.mutex.unlock();
}

// The handlers are installed with the state, before any generation can have
// been noted. Should that fail, the generation stays as it is (no system
// without fork is harmed by that).
ForkState& fork_state() {
  static ForkState* const state = [] {
    auto* made = new ForkState;
    (void)::pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child);
    return made;
  }();
  return *state;
}

}  // namespace

std::uint64_t process_generation() noexcept { return fork_state().generation.load(std::memory_order_acquire); }

void close_in_forked_child(int descriptor) {
  struct stat info {};
  if (descriptor < 0 || ::fstat(descriptor, &info) != 0) return;
  ForkState& state = fork_state();
  const std::lock_guard lock(state.mutex);
  state.closed_in_child.push_back(ChildClosed{descriptor, info.st_dev, info.st_ino});
}

void withdraw_from_forked_child(int descriptor) noexcept {
  if (descriptor < 0) return;
  ForkState& state = fork_state();
  const std::lock_guard lock(state.mutex);
  std::erase_if(state.closed_in_child, [&](const ChildClosed& entry) { return entry.descriptor == descriptor; });
}

OwnedDescriptor::OwnedDescriptor(int descriptor) : fd_(descriptor) {
  try {
    close_in_forked_child(descriptor);
  } catch (...) {  // NOLINT: no memory to register it: the descriptor is not kept either
    ::close(descriptor);
    throw;
  }
}

OwnedDescriptor::OwnedDescriptor(OwnedDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), stamp_(other.stamp_) {}

OwnedDescriptor& OwnedDescriptor::operator=(OwnedDescriptor&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    stamp_ = other.stamp_;
  }
  return *this;
}

OwnedDescriptor::~OwnedDescriptor() { close(); }

void OwnedDescriptor::close() noexcept { (void)close_now(); }

std::error_code OwnedDescriptor::close_now() noexcept {
  const int descriptor = get();
  fd_ = -1;
  if (descriptor < 0) return {};
  withdraw_from_forked_child(descriptor);
  if (::close(descriptor) != 0 && errno != EINTR) return {errno, std::system_category()};
  return {};
}

void ForkSafeMutex::renew() {
  ForkState& state = fork_state();
  const std::lock_guard lock(state.mutex);
  const std::uint64_t now = process_generation();
  if (generation_.load(std::memory_order_relaxed) == now) return;  // renewed by another thread meanwhile
  // Whoever held it at the fork does not exist in this process.
  std::destroy_at(&mutex_);
  std::construct_at(&mutex_);
  generation_.store(now, std::memory_order_release);
}

}  // namespace qel::platform
