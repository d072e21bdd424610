#pragma once
// The running access state of the administration server: whether a password is required, the
// exposure in force and the address the listener is bound to, behind one reader-writer lock,
// plus the publisher through which a new bind address reaches the supervisor. Created by the
// serve sequence from the start-up binding; the listener reads it for every connection, the
// supervisor writes the bound address after a rebind, and the access settings read and change
// it. Any thread; the lock is never held across a wait.

#include <memory>
#include <shared_mutex>
#include <utility>

#include "admin/listener/http/peer_address.hpp"
#include "admin/access/auth/admin_credentials.hpp"
#include "rt/sync/watch.hpp"

namespace korvane::admin_lifecycle {

using admin_http::AdminSocketAddress;
// "loopback", "lan", "external"; the same words in JSON and in the stored policy.
using AdminAccessExposure = admin_auth::AdminExposure;

struct AdminAccessState {
  bool password_required = false;
  AdminAccessExposure exposure = AdminAccessExposure::Loopback;
  AdminSocketAddress bind_address;
  friend bool operator==(const AdminAccessState&, const AdminAccessState&) = default;
};

class AdminAccessRuntime {
 public:
  AdminAccessRuntime(AdminAccessState state, bool address_explicit, rt::watch::Sender<AdminSocketAddress> publisher)
      : state_(std::move(state)), address_explicit_(address_explicit), publisher_(std::move(publisher)) {}

  AdminAccessState read() const {
    std::shared_lock lock{mutex_};
    return state_;
  }
  AdminAccessExposure exposure() const {
    std::shared_lock lock{mutex_};
    return state_.exposure;
  }
  void set_access(bool password_required, AdminAccessExposure exposure) {
    std::unique_lock lock{mutex_};
    state_.password_required = password_required;
    state_.exposure = exposure;
  }
  void set_bind_address(const AdminSocketAddress& address) {
    std::unique_lock lock{mutex_};
    state_.bind_address = address;
  }

  // The address was given with --admin-bind; the access settings never move it then.
  bool address_explicit() const { return address_explicit_; }

  // Asks the supervisor to move the listener; false when no supervisor listens any more.
  bool publish_bind_address(const AdminSocketAddress& address) { return publisher_.send(address); }

 private:
  mutable std::shared_mutex mutex_;
  AdminAccessState state_;
  const bool address_explicit_;
  rt::watch::Sender<AdminSocketAddress> publisher_;
};

// The runtime and the receiver of its bind-address channel (for the supervisor), which has
// already seen the start-up address.
inline std::pair<std::shared_ptr<AdminAccessRuntime>, rt::watch::Receiver<AdminSocketAddress>>
make_admin_access_runtime(AdminAccessState state, bool address_explicit) {
  auto [publisher, receiver] = rt::watch::channel<AdminSocketAddress>(state.bind_address);
  auto runtime = std::make_shared<AdminAccessRuntime>(std::move(state), address_explicit, std::move(publisher));
  return {std::move(runtime), std::move(receiver)};
}

}  // namespace korvane::admin_lifecycle
