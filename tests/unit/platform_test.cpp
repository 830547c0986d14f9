/*
 * Exercises the platform layer one piece per test: Expected and its early-return macros, FileLock
 * and LockedAppendFile locking within one process and across a fork, random bytes, thread names,
 * environment snapshots, the profile directory, capped file reads, clocks and the event sink.
 * Tests that touch the file system work inside a TempFolder of their own. The process environment
 * is changed by one test and unset again, and the Events test installs a sink and removes it
 * before it ends.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/events.hpp"
#include "platform/expected.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/profile.hpp"
#include "platform/random.hpp"
#include "platform/thread.hpp"
#include "file_tools.hpp"
#include "temp_folder.hpp"
#include "event_fields.hpp"

namespace qel::platform {
namespace {

namespace fs = std::filesystem;

using qel::testing::TempFolder;

Expected<int, std::string> parse_digit(char c) {
  if (c < '0' || c > '9') return std::string("not a digit: ") + c;
  return c - '0';
}

// QEL_ASSIGN_OR_RETURN returns the error of the first failing parse straight out of the function.
// With 'x' and 'y', only the error for 'x' is seen, and the sum is built only when both digits
// parse.
Expected<int, std::string> sum_of_digits(char a, char b) {
  QEL_ASSIGN_OR_RETURN(const int first, parse_digit(a));
  QEL_ASSIGN_OR_RETURN(const int second, parse_digit(b));
  return first + second;
}

// QEL_TRY discards the value and passes only an error on.
Expected<void, std::string> check_digit(char c) {
  QEL_TRY(parse_digit(c));
  return {};
}

TEST(Expected, EarlyReturnHelpersPassTheFirstErrorOn) {
  EXPECT_EQ(sum_of_digits('3', '4').value(), 7);
  EXPECT_EQ(sum_of_digits('x', '4').error(), "not a digit: x");
  EXPECT_EQ(sum_of_digits('3', 'y').error(), "not a digit: y");
  EXPECT_TRUE(check_digit('5').ok());
  EXPECT_EQ(check_digit('z').error(), "not a digit: z");
}

TEST(FileLock, ConflictsBetweenTwoHandlesInOneProcess) {
  TempFolder dir;
  const fs::path file = dir.path() / "agent.lock";
  auto first = FileLock::try_lock(file);
  ASSERT_TRUE(first.ok());
  auto second = FileLock::try_lock(file);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind, FileLock::Failure::AlreadyLocked);
  // Releasing the first lets a new handle take it.
  first = FileLock::Error{};
  EXPECT_TRUE(FileLock::try_lock(file).ok());
}

TEST(FileLock, ConflictsAcrossProcessesAndNeverTruncates) {
  TempFolder dir;
  const fs::path file = dir.path() / "agent.lock";
  // The file has content before locking, so the test can show that try_lock opens it without
  // truncating.
  std::ofstream(file) << "kept";
  auto held = FileLock::try_lock(file);
  ASSERT_TRUE(held.ok());
  // The lock must also conflict in a separate process. The child reports through its exit code, 0
  // for the expected AlreadyLocked failure, and uses _exit so it runs none of the parent's exit
  // handlers.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto other = FileLock::try_lock(file);
    const bool conflicted = !other.ok() &&
                            other.error().kind == FileLock::Failure::AlreadyLocked;
    ::_exit(conflicted ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(file);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "kept");
}

TEST(FileLock, MissingDirectoryIsAnIoError) {
  TempFolder dir;
  auto result = FileLock::try_lock(dir.path() / "missing" / "x.lock");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, FileLock::Failure::Io);
  // The error carries the OS error code as well as the kind.
  EXPECT_EQ(result.error().os_error, std::errc::no_such_file_or_directory);
}

// Appenders take turns: a second handle finds the file Busy while the first
// holds it. The holder may move the file away; the next holder then holds
// the new file at the path, not the one moved away.
TEST(LockedAppendFile, HandlesTakeTurnsAtTheFileAtThePath) {
  TempFolder dir;
  const fs::path path = dir.path() / "log";
  auto first = LockedAppendFile::try_open(path);
  ASSERT_TRUE(first.ok());
  auto second = LockedAppendFile::try_open(path);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind, LockedAppendFile::Failure::Busy);
  ASSERT_TRUE(first->append("one\n").ok());
  // The file is moved while still held, and the append made before the move stays in the file now
  // at log.1.
  fs::rename(path, dir.path() / "log.1");
  ASSERT_TRUE(first->close().ok());

  second = LockedAppendFile::try_open(path);
  ASSERT_TRUE(second.ok());
  // A new file was created at the path, so it starts empty and then grows by the four bytes
  // appended.
  EXPECT_EQ(second->size(), 0u);
  ASSERT_TRUE(second->append("two\n").ok());
  EXPECT_EQ(second->size(), 4u);
  ASSERT_TRUE(second->close().ok());
  EXPECT_EQ(qel::testing::read_file(dir.path() / "log.1"), "one\n");
  EXPECT_EQ(qel::testing::read_file(path), "two\n");
  // The created file is readable and writable by its owner only.
  EXPECT_EQ(qel::testing::mode_of(path), 0600u);

  // /dev/null is a character device, not a regular file, so opening it is refused.
  auto refused = LockedAppendFile::try_open("/dev/null");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, LockedAppendFile::Failure::NotRegular);
}

TEST(Random, BytesDifferBetweenCalls) {
  std::array<std::uint8_t, 32> a{}, b{};
  // The test expects success here, so fill_random gives a false value when it does not fail.
  ASSERT_FALSE(fill_random(a));
  ASSERT_FALSE(fill_random(b));
  EXPECT_NE(a, b);
  EXPECT_NE(a, (std::array<std::uint8_t, 32>{}));
}

// Each thread's full name is kept intact, while the OS copy is cut to at most 15 bytes. For
// example, "qel-radiz-host-nudge" keeps its first 15 bytes. In the last case a 15-byte cut would
// split the two-byte final character, so the name stops at 14.
TEST(Thread, LongNamesAreKeptInFullAndCutForTheOs) {
  const struct {
    std::string name;
    std::string os;
  } cases[] = {
      {"qel-radiz-host-nudge", "qel-radiz-host-"},
      {"qel-radiz-receive-loop-join", "qel-radiz-recei"},
      {"short", "short"},
      {"qel-radiz-abcdé", "qel-radiz-abcd"},  // never cut inside a UTF-8 sequence
  };
  for (const auto& c : cases) {
    std::string full, os;
    // The names are read on the spawned thread itself. They are compared only after join, which
    // makes the writes to full and os visible here.
    auto t = spawn_named(c.name, [&] {
      full = current_thread_name();
      os = os_thread_name();
    });
    t.join();
    EXPECT_EQ(full, c.name);
    EXPECT_EQ(os, c.os);
  }
}

TEST(Environment, SnapshotReadsWithoutTouchingTheProcess) {
  // An Environment built from pairs is read without consulting the process. An empty value counts
  // as present, unlike a name that is absent.
  Environment env({{"QEL_TEAM", "core"}, {"EMPTY", ""}});
  EXPECT_EQ(env.get("QEL_TEAM"), "core");
  EXPECT_EQ(env.get("EMPTY"), "");
  EXPECT_FALSE(env.get("QEL_IDENTITY").has_value());
  const Environment captured = Environment::capture();
  // capture copies the real process environment, so PATH is present exactly when getenv finds it.
  EXPECT_EQ(captured.get("PATH").has_value(), std::getenv("PATH") != nullptr);
}

TEST(Environment, EachCaptureReadsTheProcessEnvironmentAnew) {
  ASSERT_EQ(::setenv("QEL_TEAM", "core", 1), 0);
  ASSERT_EQ(::setenv("QEL_PID", "", 1), 0);
  ASSERT_EQ(::unsetenv("QEL_SESSION_ID"), 0);
  // first is captured before the changes below, so it keeps the old values after the variables
  // change and are unset.
  const Environment first = Environment::capture();
  ASSERT_EQ(::setenv("QEL_TEAM", "ops", 1), 0);
  ASSERT_EQ(::setenv("QEL_SESSION_ID", "s-1", 1), 0);
  const Environment second = Environment::capture();
  ::unsetenv("QEL_TEAM");
  ::unsetenv("QEL_PID");
  ::unsetenv("QEL_SESSION_ID");
  EXPECT_EQ(first.get("QEL_TEAM"), "core");  // a snapshot keeps what it read
  EXPECT_EQ(first.get("QEL_PID"), "");
  EXPECT_FALSE(first.get("QEL_SESSION_ID").has_value());
  EXPECT_EQ(second.get("QEL_TEAM"), "ops");
  EXPECT_EQ(second.get("QEL_SESSION_ID"), "s-1");
}

TEST(Profile, HomeWhenAbsoluteElsePasswordDatabase) {
  // An absolute HOME is used as it is. A relative HOME, an empty HOME or no HOME at all each fall
  // back to the same absolute directory.
  EXPECT_EQ(user_profile_dir(Environment({{"HOME", "/tmp/profile"}})), fs::path("/tmp/profile"));
  const auto fallback = user_profile_dir(Environment({{"HOME", "relative/dir"}}));
  ASSERT_TRUE(fallback.has_value());
  EXPECT_TRUE(fallback->is_absolute());
  EXPECT_EQ(user_profile_dir(Environment()), fallback);
  EXPECT_EQ(user_profile_dir(Environment({{"HOME", ""}})), fallback);
}

TEST(Files, ReadsRegularFilesOnlyAndWithinTheCap) {
  TempFolder dir;
  std::ofstream(dir.path() / "small") << "hello";
  auto small = read_regular_file(dir.path() / "small", 64);
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(*small, "hello");

  // Empty, and larger than any one buffer of the reader.
  std::ofstream(dir.path() / "empty").flush();
  EXPECT_EQ(read_regular_file(dir.path() / "empty", 64).value(), "");
  const std::string large(100'000, 'x');
  std::ofstream(dir.path() / "large") << large;
  EXPECT_EQ(read_regular_file(dir.path() / "large", large.size()).value(), large);
  // The cap is inclusive: a file exactly the cap's size is read, while a cap one byte smaller
  // fails with file_too_large.
  EXPECT_EQ(read_regular_file(dir.path() / "large", large.size() - 1).error(), std::errc::file_too_large);

  auto too_big = read_regular_file(dir.path() / "small", 4);
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error(), std::errc::file_too_large);

  // A FIFO with no writer must not block the reader.
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO with no writer would block an ordinary read, but this reader rejects it with
  // invalid_argument instead.
  auto from_fifo = read_regular_file(fifo, 64);
  ASSERT_FALSE(from_fifo.ok());
  EXPECT_EQ(from_fifo.error(), std::errc::invalid_argument);

  auto from_dir = read_regular_file(dir.path(), 64);
  // A directory is refused too; only the failure is checked, not which error.
  EXPECT_FALSE(from_dir.ok());
  auto missing = read_regular_file(dir.path() / "missing", 64);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(Clock, WallClockIsInUnixTime) {
  // The value is milliseconds since the Unix epoch, so it is compared against a 13-digit bound.
  const auto millis = wall_now_unix_millis();
  EXPECT_GT(millis, 1'700'000'000'000);  // after 2023
  const auto earlier = monotonic_now();
  // The monotonic clock never goes backwards between two reads.
  EXPECT_LE(earlier, monotonic_now());
}

TEST(Events, GoNowhereWithoutASinkAndInOrderWithOne) {
  using namespace events;
  // No sink is installed yet, so this event is dropped and must not appear in the capture.
  emit(Level::Info, "qel_core::test", "dropped", {{"k", "v"}});
  auto sink = std::make_shared<CapturingSink>();
  install_sink(sink);
  {
    // The span stays open while the warning is emitted and closes at the end of the block, which
    // is why closed_spans later lists its id.
    Span span(Level::Info, "qel_http_runtime::client::client_tail", "qel_http_runtime.client.execute",
              {{"deadline_remaining_ms", std::uint64_t{3250}}});
    // The thread name at the time of emit is stored with the event, and it is cleared again
    // afterwards.
    set_current_thread_name("qel-radiz-fallback-log");
    emit(Level::Warn, "qel_radiz::runtime", "receiver failed",
         {{"subsystem", "qel_radiz.receiver_loop"}, {"timeout_ms", 250}, {"ok", false}});
    set_current_thread_name("");
  }
  // With the sink removed, the next event goes nowhere, so exactly one event is captured.
  install_sink(nullptr);
  emit(Level::Info, "qel_core::test", "dropped again");

  const auto captured = sink->events();
  ASSERT_EQ(captured.size(), 1u);
  EXPECT_EQ(captured[0].level, Level::Warn);
  EXPECT_EQ(captured[0].target, "qel_radiz::runtime");
  EXPECT_EQ(captured[0].message, "receiver failed");
  EXPECT_EQ(captured[0].thread_name, "qel-radiz-fallback-log");
  // Field values are captured as text, so the integer 250 and false become "250" and "false".
  const std::vector<Field> fields = {{"subsystem", "qel_radiz.receiver_loop"}, {"timeout_ms", "250"}, {"ok", "false"}};
  EXPECT_EQ(captured[0].fields, fields);
  ASSERT_EQ(sink->spans().size(), 1u);
  EXPECT_EQ(sink->spans()[0].name, "qel_http_runtime.client.execute");
  EXPECT_EQ(qel::testing::field_value(sink->spans()[0], "deadline_remaining_ms"), "3250");
  EXPECT_EQ(sink->closed_spans(), std::vector<std::uint64_t>{sink->spans()[0].id});
}

}  // namespace
}  // namespace qel::platform
