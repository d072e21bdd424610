#include "rt/runtime/thread_name.hpp"

#include <pthread.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace korvane::rt {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::thread::id, std::string> names;
};

// Never destroyed: threads may still unregister while static destructors run.
Registry& registry() {
  static auto* instance = new Registry;
  return *instance;
}

// Removes the calling thread's entry when the thread exits.
struct Registration {
  bool active = false;
  ~Registration() {
    if (!active) return;
    auto& r = registry();
    std::lock_guard lock{r.mutex};
    r.names.erase(std::this_thread::get_id());
  }
};

thread_local Registration registration;

bool is_continuation_byte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::string_view os_thread_name(std::string_view full) {
  if (full.size() <= kMaxOsThreadNameBytes) return full;
  std::size_t end = kMaxOsThreadNameBytes;
  // Step back to the start of the sequence that the cut would split.
  while (end > 0 && is_continuation_byte(static_cast<unsigned char>(full[end]))) --end;
  return full.substr(0, end);
}

void name_current_thread(std::string_view full) {
  std::string os_name{os_thread_name(full)};
  pthread_setname_np(pthread_self(), os_name.c_str());
  auto& r = registry();
  {
    std::lock_guard lock{r.mutex};
    r.names.insert_or_assign(std::this_thread::get_id(), std::string{full});
  }
  registration.active = true;
}

std::string current_thread_name() { return thread_name(std::this_thread::get_id()).value_or(std::string{}); }

std::optional<std::string> thread_name(std::thread::id id) {
  auto& r = registry();
  std::lock_guard lock{r.mutex};
  auto it = r.names.find(id);
  if (it == r.names.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> live_thread_names() {
  auto& r = registry();
  std::vector<std::string> names;
  {
    std::lock_guard lock{r.mutex};
    for (const auto& [id, name] : r.names) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace korvane::rt
