#pragma once
// One measurement in a child process of its own. A figure taken after other
// work in the same process depends on the heap that work grew, trimmed or
// left fragmented, and on the allocator's thresholds it moved (glibc raises
// its mmap and trim thresholds when a large block is freed); a child made by
// fork starts from its parent's state every time, so each figure is
// independent of which ones were taken before it.

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <type_traits>

namespace qel::bench {

// Runs `measure()` in a child made by fork and stores what it returns (a
// plain value, copied through a pipe) in `out`. False when the child did not
// hand over a value and end with status 0 (a measurement that finds a fault
// ends the child with another status).
template <class Figures, class Measure>
bool measure_in_child(Measure&& measure, Figures& out) {
  static_assert(std::is_trivially_copyable_v<Figures>);
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::fflush(nullptr);  // or a child that ends through exit() writes the parent's buffered output again
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    const Figures figures = measure();
    const bool written = write(fds[1], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
    _exit(written ? 0 : 3);
  }
  close(fds[1]);
  const bool got = read(fds[0], &out, sizeof out) == static_cast<ssize_t>(sizeof out);
  close(fds[0]);
  int status = 0;
  pid_t waited = 0;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  return waited == pid && got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace qel::bench
