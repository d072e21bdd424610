#pragma once
// DynvaleLink: the shared handle of the Dynvale link. It holds the main database, the transport
// to the service, the two endpoints, the state lock (held around every load, change and store of
// the "dynvale" and "dynvale_ipv6" documents, never across a request), the run status with the
// halt reason behind a lock of its own, the port checks' limiter, and the four wake signals (account, registration,
// hosts, change). Lock order: the state lock may be held while the run status lock is taken, never the
// reverse.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "network/dynvale_link/account/port_check_limiter.hpp"
#include "network/dynvale_link/client/service_request.hpp"
#include "network/dynvale_link/client/service_transport.hpp"
#include "rt/sync/notify.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::dynvale_account {

// The update words, in code order 0 to 10.
enum class UpdateCode : std::uint8_t {
  Good,
  NoChange,
  BadAuth,
  NoHost,
  NotFqdn,
  Abuse,
  DnsError,
  ServerError,
  RateLimited,
  Unreachable,
  Unexpected,
};

// The last IPv6 port check: its verdict code (0 reachable, 1 closed, 2 timeout), the address it
// was made for and when.
struct CachedReachability {
  std::uint8_t code = 0;
  std::array<std::uint8_t, 16> address{};
  std::int64_t checked_at = 0;
};

// What the link knows at run time and does not store. All times are Unix seconds.
struct LinkRunStatus {
  bool update_retry_pending = false;
  std::int64_t update_retry_at = 0;  // no periodic update before it
  bool removal_retry_pending = false;
  std::int64_t removal_retry_at = 0;  // no AAAA removal run of the update pass before it
  std::optional<CachedReachability> ipv6_reachability;
  std::optional<std::string> ipv6_withheld;  // why the IPv6 address is not sent; none when it is
  bool releasing = false;                    // the account is being released: passes do nothing
};

struct DynvaleLinkOptions {
  // The machine identifier; the system files by default (tests give their own).
  std::function<std::optional<std::string>()> machine_id;
  // Where the link's diagnostic lines go; standard error by default.
  std::ostream* diagnostics = nullptr;
};

class DynvaleLink {
 public:
  DynvaleLink(db::MainDatabase database, std::shared_ptr<dynvale_client::DynvaleTransport> transport,
              dynvale_client::DynvaleEndpoints endpoints, DynvaleLinkOptions options = {});
  DynvaleLink(const DynvaleLink&) = delete;
  DynvaleLink& operator=(const DynvaleLink&) = delete;

  const db::MainDatabase& database() const { return database_; }
  dynvale_client::DynvaleTransport& transport() const { return *transport_; }
  const dynvale_client::DynvaleEndpoints& endpoints() const { return endpoints_; }
  std::optional<std::string> machine_id() const { return machine_id_(); }
  std::ostream& diagnostics() const { return *diagnostics_; }
  // One diagnostic line, flushed.
  void write_line(std::string_view line) const;

  // The state lock; a holder that failed leaves it usable.
  [[nodiscard]] std::unique_lock<std::mutex> lock_state() const { return std::unique_lock(state_mutex_); }

  // Held by an update pass for its whole run: one pass at a time, so that a periodic pass that
  // comes while an operator's update is in flight waits for it and then finds nothing due,
  // instead of sending the same update to the service a second time.
  [[nodiscard]] std::unique_lock<std::mutex> hold_update_pass() const { return std::unique_lock(pass_mutex_); }

  // The halt reason of the last stored state (none before the first load or store).
  std::optional<UpdateCode> halt_reason() const;
  void publish_halt_reason(std::optional<UpdateCode> reason) const;

  // Runs `change` on the run status under its lock (never take the state lock inside it).
  template <class F>
  decltype(auto) with_run_status(F&& change) const {
    std::lock_guard lock(status_mutex_);
    return std::forward<F>(change)(run_status_);
  }

  // The next periodic update no longer waits for an earlier back-off.
  void clear_update_retry() const {
    with_run_status([](LinkRunStatus& status) {
      status.update_retry_pending = false;
      status.update_retry_at = 0;
    });
  }
  // Whether an account release is running (update passes then record nothing).
  bool releasing() const {
    return with_run_status([](const LinkRunStatus& status) { return status.releasing; });
  }

  // The port checks' shared limit.
  PortCheckLimiter& port_check_limiter() const { return port_check_limiter_; }

  rt::Notify& account_signal() const { return account_signal_; }
  rt::Notify& registration_signal() const { return registration_signal_; }
  rt::Notify& hosts_signal() const { return hosts_signal_; }
  // Given after a new account, primary host or host list is stored; the admin HTTPS check task
  // waits on it to install the certificates for the link's current hosts.
  rt::Notify& change_signal() const { return change_signal_; }

 private:
  db::MainDatabase database_;
  std::shared_ptr<dynvale_client::DynvaleTransport> transport_;
  dynvale_client::DynvaleEndpoints endpoints_;
  std::function<std::optional<std::string>()> machine_id_;
  std::ostream* diagnostics_;
  mutable std::mutex pass_mutex_;
  mutable std::mutex state_mutex_;
  mutable std::mutex status_mutex_;
  mutable std::optional<UpdateCode> halt_reason_;
  mutable LinkRunStatus run_status_;
  mutable PortCheckLimiter port_check_limiter_;
  mutable rt::Notify account_signal_;
  mutable rt::Notify registration_signal_;
  mutable rt::Notify hosts_signal_;
  mutable rt::Notify change_signal_;
};

}  // namespace korvane::dynvale_account
