#pragma once
// DynvaleLink: the shared handle of the Dynvale link. It holds the main database, the transport
// to the service, the two endpoints, the state lock (held around every load, change and store of
// the "dynvale" and "dynvale_ipv6" documents, never across a request), the run status with the
// halt reason behind a lock of its own, and the three wake signals (account, registration,
// hosts). Lock order: the state lock may be held while the run status lock is taken, never the
// reverse.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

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

  // The halt reason of the last stored state (none before the first load or store).
  std::optional<UpdateCode> halt_reason() const;
  void publish_halt_reason(std::optional<UpdateCode> reason) const;

  rt::Notify& account_signal() const { return account_signal_; }
  rt::Notify& registration_signal() const { return registration_signal_; }
  rt::Notify& hosts_signal() const { return hosts_signal_; }

 private:
  db::MainDatabase database_;
  std::shared_ptr<dynvale_client::DynvaleTransport> transport_;
  dynvale_client::DynvaleEndpoints endpoints_;
  std::function<std::optional<std::string>()> machine_id_;
  std::ostream* diagnostics_;
  mutable std::mutex state_mutex_;
  mutable std::mutex status_mutex_;
  mutable std::optional<UpdateCode> halt_reason_;
  mutable rt::Notify account_signal_;
  mutable rt::Notify registration_signal_;
  mutable rt::Notify hosts_signal_;
};

}  // namespace korvane::dynvale_account
