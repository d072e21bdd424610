#pragma once
// The calling thread (and what it starts from then on: the fakes' threads, the server) in a fresh
// network namespace with its loopback up, and the thread's own namespace again afterwards. What a
// test binds in there (a server on its default ports, the SSDP port) meets nothing outside it,
// nor a second run of the same test beside it. Tests skip where the namespace cannot be made.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace korvane::test_helpers {

class IsolatedNetwork {
 public:
  // `more`: shell commands run inside once the loopback is up (routes, a second interface).
  explicit IsolatedNetwork(const std::string& more = {}) {
    original_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original_ < 0 || ::unshare(CLONE_NEWNET) != 0) {
      refusal_ = std::string("unshare(CLONE_NEWNET) refused: ") + std::strerror(errno);
      return;
    }
    entered_ = true;
    const std::string setup = "ip link set lo up" + (more.empty() ? std::string() : " && " + more);
    if (std::system(setup.c_str()) != 0) refusal_ = "the namespace could not be set up with: " + setup;
  }
  ~IsolatedNetwork() {
    if (entered_) (void)::setns(original_, CLONE_NEWNET);
    if (original_ >= 0) ::close(original_);
  }
  IsolatedNetwork(const IsolatedNetwork&) = delete;
  IsolatedNetwork& operator=(const IsolatedNetwork&) = delete;

  // Empty when the namespace is ready; else why it is not (the test skips).
  const std::string& refusal() const { return refusal_; }

 private:
  int original_ = -1;
  bool entered_ = false;
  std::string refusal_;
};

}  // namespace korvane::test_helpers
