#pragma once
// Stand-ins for the members of subsystems that are declared ahead: a non-empty shared pointer
// to the declared type that is never dereferenced, so the records see the member as present.

#include <memory>

namespace korvane::runtime_bootstrap::testing {

template <class T>
std::shared_ptr<T> fake_handle() {
  auto owner = std::make_shared<int>(0);
  return std::shared_ptr<T>(owner, reinterpret_cast<T*>(owner.get()));
}

}  // namespace korvane::runtime_bootstrap::testing
