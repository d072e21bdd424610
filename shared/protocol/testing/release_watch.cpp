// The instrumented allocator of release_watch.hpp.

#include "release_watch.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

#include <fmt/format.h>

namespace {

// Every block carries its size in a header in front of it, so a release can look at all of it.
constexpr std::size_t kHeader = 16;

struct Watch {
  std::mutex lock;
  std::vector<std::string> forbidden;  // no released block may contain one of them
  std::vector<const void*> owned;      // SecretBytes buffers: released all zero
  std::vector<const void*> released_owned;
  std::vector<std::string> faults;
};

Watch& watch() {
  static Watch* instance = new Watch;  // never released: it outlives every static
  return *instance;
}
std::atomic<bool> g_watching{false};
thread_local bool t_inside = false;  // the watch's own allocations are not looked at

void* allocate(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(kHeader + size));
  if (block == nullptr) throw std::bad_alloc();
  std::memcpy(block, &size, sizeof size);
  return block + kHeader;
}

void inspect(const unsigned char* data, std::size_t size) {
  Watch& w = watch();
  std::lock_guard guard(w.lock);
  t_inside = true;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const void* owned : w.owned) {
    if (owned != data) continue;
    w.released_owned.push_back(data);
    for (std::size_t i = 0; i < size; ++i) {
      if (data[i] != 0) {
        w.faults.push_back(
            fmt::format("a SecretBytes buffer of {} bytes was released with byte "
                        "{} not zero",
                        size, i));
        break;
      }
    }
  }
  for (const std::string& forbidden : w.forbidden) {
    if (!forbidden.empty() && bytes.find(forbidden) != std::string_view::npos) {
      w.faults.push_back(
          fmt::format("a block of {} bytes was released holding a watched text", size));
    }
  }
  t_inside = false;
}

void release(void* pointer) {
  if (pointer == nullptr) return;
  auto* block = static_cast<unsigned char*>(pointer) - kHeader;
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  if (g_watching.load(std::memory_order_relaxed) && !t_inside) {
    inspect(static_cast<unsigned char*>(pointer), size);
  }
  std::free(block);
}

}  // namespace

// Every form of the plain operators, so that each block passes through allocate and release.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { release(pointer); }

namespace korvane::protocol::test_support {

ReleaseWatch::ReleaseWatch(std::initializer_list<std::string_view> forbidden) {
  Watch& w = watch();
  std::lock_guard guard(w.lock);
  t_inside = true;
  w.forbidden.assign(forbidden.begin(), forbidden.end());
  w.owned.clear();
  w.released_owned.clear();
  w.faults.clear();
  t_inside = false;
  g_watching = true;
}

ReleaseWatch::~ReleaseWatch() { g_watching = false; }

void ReleaseWatch::own(const SecretBytes& secret) {
  if (secret.empty()) return;
  Watch& w = watch();
  std::lock_guard guard(w.lock);
  t_inside = true;
  w.owned.push_back(secret.expose().data());
  t_inside = false;
}

std::vector<std::string> ReleaseWatch::finish() {
  g_watching = false;
  Watch& w = watch();
  std::lock_guard guard(w.lock);
  std::vector<std::string> faults = w.faults;
  for (const void* owned : w.owned) {
    if (std::find(w.released_owned.begin(), w.released_owned.end(), owned) ==
        w.released_owned.end()) {
      faults.push_back("a watched SecretBytes buffer was not released");
    }
  }
  return faults;
}

}  // namespace korvane::protocol::test_support
