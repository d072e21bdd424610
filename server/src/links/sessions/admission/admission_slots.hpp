#pragma once
// One proven admission at a time per configured link name. A caller that proves itself while
// the name's slot is held waits for it, within a deadline, instead of being closed: the holder
// is most often the name's previous link, which lets go of the slot only once its users have
// left, a moment after the operators were told the link ended; a peer that dials again on that
// notice is admitted, not refused by the end it was told of.

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "rt/awaitable.hpp"
#include "rt/sync/notify.hpp"
#include "rt/sync/watch.hpp"

namespace korvane::server_link {

class AdmissionSlots {
 public:
  // A slot held; given back when dropped.
  class Held {
   public:
    Held(AdmissionSlots& slots, std::string name);
    Held(Held&& other) noexcept;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held& operator=(Held&&) = delete;
    ~Held();

   private:
    AdmissionSlots* slots_;
    std::string name_;
  };

  // The name's slot, or none when it is held.
  std::optional<Held> take(const std::string& name);

  // The name's slot once it is free; none when the deadline passes or the server stops first.
  rt::Awaitable<std::optional<Held>> take_by(std::string name, std::chrono::steady_clock::time_point deadline,
                                             rt::watch::Receiver<bool>& stop);

 private:
  void release(const std::string& name);

  std::mutex mutex_;
  std::set<std::string> names_;
  rt::Notify released_;
};

}  // namespace korvane::server_link
