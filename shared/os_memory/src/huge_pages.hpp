#pragma once
// Transparent huge pages for large buffers filled at once (a FaceNap users file's records, names
// and duplicate index, tens of megabytes at the file limit; a guild peer's user records). Where
// the system leaves huge pages to the program, as it does by default, each 4 KiB page of such a
// buffer costs a fault on its first write; a 2 MiB page costs one where 4 KiB pages cost 512.

#include <cstddef>
#include <cstdlib>
#include <new>

namespace korvane::os_memory {

// Advises the whole 2 MiB pages inside [data, data + bytes), which should not have been written
// yet. A system without transparent huge pages, or one that refuses, changes only the time.
void advise_huge_pages(const void* data, std::size_t bytes);

// An allocator whose large blocks (1 MiB and more) start on a 2 MiB boundary and take whole
// 2 MiB pages, all advised as huge pages: a table probed at random, a few MiB at the file limit,
// then costs a handful of address translations instead of one per 4 KiB page (a page walk that
// this machine's nested paging makes dear). The pages past the table's end are never written.
template <class T>
struct HugePageAllocator {
  using value_type = T;
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;
  static constexpr std::size_t kLarge = std::size_t{1} << 20;

  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    const std::size_t bytes = count * sizeof(T);
    if (bytes < kLarge) return static_cast<T*>(::operator new(bytes, std::align_val_t{alignof(T)}));
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* block = std::aligned_alloc(kHugePage, rounded);
    if (block == nullptr) throw std::bad_alloc();
    advise_huge_pages(block, rounded);
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t count) noexcept {
    if (count * sizeof(T) < kLarge) return ::operator delete(block, std::align_val_t{alignof(T)});
    std::free(block);
  }
  template <class U>
  friend bool operator==(const HugePageAllocator&, const HugePageAllocator<U>&) noexcept {
    return true;
  }
};

}  // namespace korvane::os_memory
