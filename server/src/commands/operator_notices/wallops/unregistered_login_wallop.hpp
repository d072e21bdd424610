#pragma once
// The operators' notice of a login refused because its name is not registered while only
// registered users may log in: one CP932 line to every operator who has not hidden wallops, and
// the same text offered to the server links through their relay hook. Never fails and never
// tells the refused client anything. Runs on the refused connection's task.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/text/key.hpp"
#include "rt/awaitable.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::operator_notices {

struct UnregisteredLoginEvent {
  std::string username;
  std::string origin_server;  // this server's name for a local login
  std::string client_name;
  std::optional<std::string> client_version;
  std::string source_ip;  // the address in its canonical text form
};

// What the deliveries of these notices counted, for the health report.
struct WallopDispatchCounters {
  std::atomic<std::uint64_t> registry_snapshot_failed{0};
  std::atomic<std::uint64_t> attempted{0};
  std::atomic<std::uint64_t> enqueued{0};
  std::atomic<std::uint64_t> stale{0};
  std::atomic<std::uint64_t> full{0};
  std::atomic<std::uint64_t> closed{0};
  std::atomic<std::uint64_t> degraded{0};  // full + closed
};

// The server links' side: what they do with the text is theirs.
class UnregisteredLoginRelay {
 public:
  virtual ~UnregisteredLoginRelay() = default;
  virtual rt::Awaitable<void> relay_unregistered_login_wallop(std::string cp932_text, std::size_t max_payload) = 0;
};

class UnregisteredLoginWallop {
 public:
  UnregisteredLoginWallop(std::shared_ptr<session_registry::SessionRegistry> registry,
                          std::shared_ptr<WallopDispatchCounters> counters,
                          std::shared_ptr<const std::atomic<protocol_text::ProtocolLocale>> locale,
                          std::shared_ptr<const std::atomic<std::size_t>> max_payload)
      : registry_(std::move(registry)),
        counters_(std::move(counters)),
        locale_(std::move(locale)),
        max_payload_(std::move(max_payload)) {}

  // The hook the server links install; a hook whose owner is gone is no longer called.
  void install_relay(std::weak_ptr<UnregisteredLoginRelay> relay);
  std::shared_ptr<UnregisteredLoginRelay> relay() const;

  const std::shared_ptr<session_registry::SessionRegistry>& registry() const { return registry_; }
  const std::shared_ptr<WallopDispatchCounters>& counters() const { return counters_; }
  protocol_text::ProtocolLocale locale() const { return locale_->load(std::memory_order_relaxed); }
  std::size_t max_payload() const { return max_payload_->load(std::memory_order_relaxed); }

 private:
  std::shared_ptr<session_registry::SessionRegistry> registry_;
  std::shared_ptr<WallopDispatchCounters> counters_;
  std::shared_ptr<const std::atomic<protocol_text::ProtocolLocale>> locale_;
  std::shared_ptr<const std::atomic<std::size_t>> max_payload_;
  mutable std::mutex relay_mutex_;
  std::weak_ptr<UnregisteredLoginRelay> relay_;
};

// UNREGISTERED_LOGIN_WALLOP with the refusal text the client is given as its reason.
std::string render_unregistered_login_wallop_text(protocol_text::ProtocolLocale locale,
                                                  const UnregisteredLoginEvent& event);

rt::Awaitable<void> send_unregistered_login_wallop(std::shared_ptr<const UnregisteredLoginWallop> wallop,
                                                   UnregisteredLoginEvent event);

}  // namespace korvane::operator_notices
