#pragma once
// A test program's instrumented allocator: linking this in replaces the global operator new and
// delete, so that while a ReleaseWatch lives every released block is looked at. A block that a
// SecretBytes owned must be all zero when it is released, and no released block may hold any of
// the watched texts. Only for test programs; one watch at a time.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "secret.hpp"

namespace korvane::protocol::test_support {

class ReleaseWatch {
 public:
  // Watches the releases made from now on; none of `forbidden` may appear in a released block.
  // The texts are copied while the watch is not yet on.
  explicit ReleaseWatch(std::initializer_list<std::string_view> forbidden);
  ~ReleaseWatch();
  ReleaseWatch(const ReleaseWatch&) = delete;
  ReleaseWatch& operator=(const ReleaseWatch&) = delete;

  // The buffer a SecretBytes owns now; it must be all zero when it is released.
  void own(const SecretBytes& secret);

  // Stops watching and reports what went wrong, and which owned buffers were never released.
  std::vector<std::string> finish();
};

}  // namespace korvane::protocol::test_support
