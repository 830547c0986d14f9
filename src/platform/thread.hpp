#pragma once
// Named threads. The OS keeps at most 15 bytes of a thread's name on Linux;
// the full name ("qel-radiz-host-nudge") is kept by this layer for logs and
// tests and is what current_thread_name() returns.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace qel::platform {

// Names the calling thread: the OS gets the name cut to what it keeps (at a
// UTF-8 character boundary), this layer keeps the full name.
void set_current_thread_name(std::string_view full_name);

// The full name given to the calling thread, or "" when it has none.
[[nodiscard]] const std::string& current_thread_name() noexcept;

// The name the OS holds for the calling thread (possibly cut).
[[nodiscard]] std::string os_thread_name();

// The system's numeric identifier of the calling thread (Linux: its tid).
[[nodiscard]] std::uint64_t current_os_thread_id() noexcept;

// Starts a thread that names itself before running body.
[[nodiscard]] std::thread spawn_named(std::string full_name, std::function<void()> body);

// Inside a catch-all handler: whether what was caught is the unwind by which
// the system ends the thread (on Linux, pthread_exit's forced unwind, which
// is no C++ exception). Such a handler must rethrow it, and the thread must
// not go on with its work.
[[nodiscard]] bool caught_thread_unwind() noexcept;

}  // namespace qel::platform
