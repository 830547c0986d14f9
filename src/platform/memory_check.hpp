#pragma once
// Marks for the address checker of instrumented builds: memory a component
// keeps for reuse is marked unusable while it is kept, so that a stale pointer
// into it is reported as a use after free. No-ops in other builds.

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define QEL_ADDRESS_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QEL_ADDRESS_CHECKED 1
#endif
#endif

#ifdef QEL_ADDRESS_CHECKED
#include <sanitizer/asan_interface.h>
#endif

namespace qel::platform {

inline void mark_unusable([[maybe_unused]] const void* p, [[maybe_unused]] std::size_t bytes) noexcept {
#ifdef QEL_ADDRESS_CHECKED
  ASAN_POISON_MEMORY_REGION(p, bytes);
#endif
}

inline void mark_usable([[maybe_unused]] const void* p, [[maybe_unused]] std::size_t bytes) noexcept {
#ifdef QEL_ADDRESS_CHECKED
  ASAN_UNPOISON_MEMORY_REGION(p, bytes);
#endif
}

}  // namespace qel::platform
