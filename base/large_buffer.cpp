/*
 * Hands out raw storage for big buffers: below kLargeBufferMinBytes through operator new, from
 * there up as its own anonymous mapping of whole 4 KiB pages, placed on a 2 MiB boundary when huge
 * pages are offered. The byte count alone picks operator delete or munmap on release, so
 * release_large needs the count the allocation got.
 */
#include "base/large_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace velquist {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;
#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14; older kernels answer EINVAL
#endif

// Only for a power-of-two unit: round_up(5000, 4096) is 8192, and a value on a boundary stays as
// it is.
std::size_t round_up(std::size_t value, std::size_t unit) { return (value + unit - 1) & ~(unit - 1); }

}  // namespace

bool huge_pages_offered() noexcept {
  // Read once; the bracketed word is the mode in force, and a missing or empty file gives false.
  static const bool offered = [] {
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(in, modes);
    return modes.find("[always]") != std::string::npos ||
           modes.find("[madvise]") != std::string::npos;
  }();
  return offered;
}

void* allocate_large(std::size_t bytes) {
  if (bytes < kLargeBufferMinBytes) return ::operator new(bytes == 0 ? 1 : bytes);
  const std::size_t length = round_up(bytes, kPage);
  const bool huge = huge_pages_offered();
  // Mapped with a huge page's worth to spare, then trimmed to a 2 MiB boundary: the kernel
  // uses huge pages only for aligned 2 MiB ranges of an advised region.
  const std::size_t span = huge ? length + kHugePage : length;
  // The addition wrapped around.
  if (span < length) throw std::bad_alloc();
  void* mapped = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  if (!huge) return mapped;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = round_up(start, kHugePage);
  if (aligned > start) ::munmap(mapped, aligned - start);
  // Head and tail together free the spare 2 MiB: a start 0.5 MiB past a boundary frees 1.5 MiB
  // before the aligned start and 0.5 MiB after its end.
  const std::size_t tail = start + span - (aligned + length);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
  ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void release_large(void* data, std::size_t bytes) noexcept {
  if (data == nullptr) return;
  if (bytes < kLargeBufferMinBytes) {
    ::operator delete(data);
    return;
  }
  ::munmap(data, round_up(bytes, kPage));
}

void prefault_large(void* data, std::size_t bytes) noexcept {
  if (data == nullptr || bytes == 0) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = start & ~std::uintptr_t{kPage - 1};
  if (::madvise(reinterpret_cast<void*>(first), start + bytes - first, MADV_POPULATE_WRITE) == 0) {
    return;
  }
  // One write per page; volatile, so the stores are kept.
  auto* bytes_of = static_cast<volatile std::uint8_t*>(data);
  for (std::size_t at = 0; at < bytes; at += kPage) bytes_of[at] = 0;
}

}  // namespace velquist
