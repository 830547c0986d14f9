#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_lock.hpp"
#include "platform/fork.hpp"
#include "eventually.hpp"
#include "platform/socket.hpp"
#include "temp_folder.hpp"

namespace qel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the checks in a child made by fork; the child's exit code is the
// 1-based number of the first check that failed, 0 when all held, and -1 when
// the child had not ended after 10 s (it is then killed).
int first_failure_in_child(const std::function<std::vector<bool>()>& checks) {
  const pid_t child = ::fork();
  if (child == 0) {
    int number = 0;
    for (const bool held : checks()) {
      ++number;
      if (!held) ::_exit(number);
    }
    ::_exit(0);
  }
  if (child < 0) return -2;
  int status = 0;
  if (!qel::testing::eventually([&] { return ::waitpid(child, &status, WNOHANG) != 0; }, 10s)) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

bool is_open(int descriptor) { return ::fcntl(descriptor, F_GETFD) != -1; }

bool is_closed(int descriptor) { return ::fcntl(descriptor, F_GETFD) == -1 && errno == EBADF; }

TEST(Fork, AChildHasAGenerationOfItsOwn) {
  const ProcessStamp made_here;
  const std::uint64_t parent = process_generation();
  EXPECT_EQ(first_failure_in_child([&] {
              const ProcessStamp made_in_child;
              return std::vector<bool>{process_generation() == parent + 1, made_here.inherited(),
                                                 !made_in_child.inherited()};
            }),
            0);
  EXPECT_FALSE(made_here.inherited());
  EXPECT_EQ(process_generation(), parent);
}

TEST(Fork, AMutexAnotherThreadHoldsIsFreeInTheChild) {
  ForkSafeMutex mutex;
  std::promise<void> locked;
  std::promise<void> release;
  std::thread holder([&] {
    const std::lock_guard lock(mutex);
    locked.set_value();
    release.get_future().wait();
  });
  locked.get_future().wait();
  const int child = first_failure_in_child([&] {
    const bool taken = mutex.try_lock();
    if (taken) mutex.unlock();
    mutex.lock();  // a second locking in the child renews nothing more
    mutex.unlock();
    return std::vector<bool>{taken};
  });
  EXPECT_FALSE(mutex.try_lock());  // the parent's holder still has it
  release.set_value();
  holder.join();
  EXPECT_EQ(child, 0);
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

TEST(Fork, TheChildClosesItsCopiesOfOwnedDescriptorsOnly) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const int owned_number = pipe_ends[0];
  OwnedDescriptor owned(owned_number);
  const int unowned = pipe_ends[1];
  const NativeSocket socket = open_socket_cloexec(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(socket, kInvalidSocket);
  const int withdrawn = ::dup(unowned);
  close_in_forked_child(withdrawn);
  withdraw_from_forked_child(withdrawn);
  // A number registered, closed without being withdrawn and then reused
  // names another file: the child leaves that one alone.
  const int other_file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int reused = ::dup(unowned);
  close_in_forked_child(reused);
  ::close(reused);
  ASSERT_EQ(::dup2(other_file, reused), reused);
  ::close(other_file);

  EXPECT_EQ(first_failure_in_child([&] {
              const bool closed_at_fork = is_closed(owned_number) && owned.get() == -1;
              // Dropped in the child, the descriptor closes nothing: its number
              // may name a file of the child's by then.
              const bool renamed = ::dup2(unowned, owned_number) == owned_number;
              { const OwnedDescriptor dropped = std::move(owned); }
              return std::vector<bool>{closed_at_fork, is_closed(socket),   is_open(unowned),
                                       is_open(withdrawn), is_open(reused), renamed && is_open(owned_number)};
            }),
            0);
  EXPECT_EQ(owned.get(), owned_number);
  EXPECT_TRUE(is_open(owned_number));
  EXPECT_EQ(close_socket(socket), 0);
  for (const int descriptor : {unowned, withdrawn, reused}) ::close(descriptor);
}

TEST(Fork, AChildNeverUnlocksItsParentsFileLock) {
  const qel::testing::TempFolder folder("qel-fork-lock");
  const fs::path file = folder.path() / "agent.lock";
  {
    auto held = FileLock::try_lock(file);
    ASSERT_TRUE(held.ok());
    const auto locked_elsewhere = [&] {
      auto other = FileLock::try_lock(file);
      return !other.ok() && other.error().kind == FileLock::Failure::AlreadyLocked;
    };
    EXPECT_EQ(first_failure_in_child([&] {
                const bool before = locked_elsewhere();
                { const FileLock dropped = std::move(held).value(); }
                return std::vector<bool>{before, locked_elsewhere()};
              }),
              0);
    EXPECT_TRUE(locked_elsewhere());
  }
  EXPECT_TRUE(FileLock::try_lock(file).ok());
}

}  // namespace
}  // namespace qel::platform
