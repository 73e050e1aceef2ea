#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace velquist {

// Memory for big buffers that are written whole before they are read: decoded pictures,
// frame copies, converted video frames. Fresh memory costs a page fault per 4 KiB page on
// first touch (about 12 µs each on a paravirtualised VM: 100 ms for 33 MB), and zero-filling a
// buffer only to overwrite it pays that twice over. So the storage is never zero-filled, and
// from 2 MiB up it is mapped on its own, aligned to 2 MiB and advised for transparent huge
// pages where the kernel offers them (one fault per 2 MiB).

inline constexpr std::size_t kLargeBufferMinBytes = std::size_t{2} << 20;

// Storage for `bytes` bytes, its contents undefined; throws std::bad_alloc.
void* allocate_large(std::size_t bytes);
// Frees what allocate_large(bytes) returned, with the same size.
void release_large(void* data, std::size_t bytes) noexcept;
// Faults in every page of [data, data + bytes) for writing, so a later write finds them
// resident: done off a thread that must keep its pace. The contents stay undefined.
void prefault_large(void* data, std::size_t bytes) noexcept;
// Whether the kernel maps huge pages for a region advised so (THP "always" or "madvise").
bool huge_pages_offered() noexcept;

// A std::vector allocator whose elements are default-initialised (a resize leaves bytes as
// they are instead of zeroing them) and whose storage comes from allocate_large.
template <class T>
struct UninitializedAllocator {
  using value_type = T;

  UninitializedAllocator() noexcept = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocate_large(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { release_large(p, n * sizeof(T)); }

  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <class U>
  bool operator==(const UninitializedAllocator<U>&) const noexcept {
    return true;
  }
};

// A buffer of samples or pixels whose resize and sized construction leave the contents
// undefined: the caller writes every element before reading it.
template <class T>
using LargeVector = std::vector<T, UninitializedAllocator<T>>;

}  // namespace velquist
