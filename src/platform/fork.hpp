#pragma once
// Living with fork(). A child made by fork() is a copy of its parent in which
// only the forking thread goes on: a mutex another thread held stays locked
// there for good, what the other threads had begun never ends, and every
// descriptor is shared with the parent (two processes reading one connection
// read each other's data). So a process uses nothing its parent made:
//   - the process generation tells what was made in this process from what
//     was inherited: an object notes it when made (ProcessStamp) and leaves
//     an inherited part of itself alone;
//   - the descriptors of OwnedDescriptor (and the sockets of
//     open_socket_cloexec) are closed in a child right after the fork, before
//     anything else runs there; closing the child's copy leaves the parent's
//     descriptor and its connection or lock as they are;
//   - a ForkSafeMutex is unlocked in a child, whatever the parent held.
// On POSIX, pthread_atfork handlers run around every fork() (os.fork() and
// multiprocessing's fork start method included). A system without fork
// (Windows) keeps its first generation and never closes anything early.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <system_error>

namespace qel::platform {

// The process generation: it changes in a child right after fork and at no
// other time, and never repeats a value of one of the process's ancestors.
[[nodiscard]] std::uint64_t process_generation() noexcept;

// The generation an object was made in; copies keep it.
class ProcessStamp {
 public:
  ProcessStamp() noexcept : made_(process_generation()) {}
  // True in a child made by fork after the stamp was taken: what carries it
  // belongs to an ancestor process.
  [[nodiscard]] bool inherited() const noexcept { return made_ != process_generation(); }

 private:
  std::uint64_t made_;
};

// A child made by fork closes its copy of `descriptor` right after the fork,
// if it still refers to the same file then. Whoever registers a descriptor
// withdraws it before closing it.
void close_in_forked_child(int descriptor);
void withdraw_from_forked_child(int descriptor) noexcept;

// A descriptor that belongs to the process that opened it: closed when the
// object goes in that process. A child made by fork closes its copy at the
// fork; there the object gives -1 and closes nothing (the number may name
// another file of the child by then).
class OwnedDescriptor {
 public:
  OwnedDescriptor() noexcept = default;
  // Takes over `descriptor` (-1 for none).
  explicit OwnedDescriptor(int descriptor);
  OwnedDescriptor(OwnedDescriptor&& other) noexcept;
  OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept;
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  ~OwnedDescriptor();

  // The descriptor; -1 when there is none, or in a child made by fork.
  [[nodiscard]] int get() const noexcept { return stamp_.inherited() ? -1 : fd_; }

  // Closes the descriptor now and tells how that went (a close the system
  // interrupted counts as done); nothing to close is no error.
  [[nodiscard]] std::error_code close_now() noexcept;

 private:
  void close() noexcept;
  int fd_ = -1;
  ProcessStamp stamp_;
};

// A mutex that a child made by fork finds unlocked: the first locking there
// renews it, whatever the parent's threads held at the fork. Usable with
// std::lock_guard, std::unique_lock and std::condition_variable_any.
class ForkSafeMutex {
 public:
  ForkSafeMutex() noexcept : generation_(process_generation()) {}
  ForkSafeMutex(const ForkSafeMutex&) = delete;
  ForkSafeMutex& operator=(const ForkSafeMutex&) = delete;

  void lock() {
    renew_if_inherited();
    mutex_.lock();
  }
  [[nodiscard]] bool try_lock() {
    renew_if_inherited();
    return mutex_.try_lock();
  }
  void unlock() { mutex_.unlock(); }

 private:
  void renew_if_inherited() {
    if (generation_.load(std::memory_order_acquire) != process_generation()) renew();
  }
  void renew();

  std::mutex mutex_;
  std::atomic<std::uint64_t> generation_;
};

}  // namespace qel::platform
