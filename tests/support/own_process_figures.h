#pragma once

#include <cstddef>

namespace velquist::test {

// Bytes the allocator has handed out and not had back, mapped blocks included: glibc's count,
// or the sanitizer's own in a sanitizer build, where glibc's allocator is not the one in use.
std::size_t heap_in_use();

// The threads of this process, as /proc/self/task lists them.
std::size_t thread_count();

}  // namespace velquist::test
