#include "commands/operator_notices/wallops/unregistered_login_wallop.hpp"

#include "cp932.hpp"
#include "frame.hpp"
#include "protocol/text/catalog.hpp"
#include "state/session_registry/delivery/delivery.hpp"

namespace korvane::operator_notices {

void UnregisteredLoginWallop::install_relay(std::weak_ptr<UnregisteredLoginRelay> relay) {
  const std::lock_guard lock(relay_mutex_);
  relay_ = std::move(relay);
}

std::shared_ptr<UnregisteredLoginRelay> UnregisteredLoginWallop::relay() const {
  const std::lock_guard lock(relay_mutex_);
  return relay_.lock();
}

std::string render_unregistered_login_wallop_text(protocol_text::ProtocolLocale locale,
                                                  const UnregisteredLoginEvent& event) {
  const std::string reason =
      protocol_text::render_protocol_text(protocol_text::Key::UNREGISTERED_AUTH_REJECTION, locale, {});
  std::string client_info = event.client_name;
  if (event.client_version) client_info.append(" ").append(*event.client_version);
  return protocol_text::render_protocol_text(protocol_text::Key::UNREGISTERED_LOGIN_WALLOP, locale,
                                             {{"origin_server", event.origin_server},
                                              {"username", event.username},
                                              {"source_ip", event.source_ip},
                                              {"client_info", client_info},
                                              {"localized_reason", reason}});
}

rt::Awaitable<void> send_unregistered_login_wallop(std::shared_ptr<const UnregisteredLoginWallop> runtime,
                                                   UnregisteredLoginEvent event) {
  const UnregisteredLoginWallop& wallop = *runtime;
  const std::size_t max_payload = wallop.max_payload();
  auto cp932 = encoding::encode_cp932_text(render_unregistered_login_wallop_text(wallop.locale(), event));
  if (!cp932) co_return;
  auto frame = protocol::encode_error_message(*cp932, max_payload);
  if (!frame) co_return;

  auto& counters = *wallop.counters();
  if (auto recipients = wallop.registry()->collect_wallop_recipients(); !recipients) {
    counters.registry_snapshot_failed.fetch_add(1, std::memory_order_relaxed);
  } else {
    const auto counts = session_registry::fan_out_frame(*recipients, *frame);
    counters.attempted.fetch_add(counts.attempted, std::memory_order_relaxed);
    counters.enqueued.fetch_add(counts.enqueued, std::memory_order_relaxed);
    counters.stale.fetch_add(counts.stale, std::memory_order_relaxed);
    counters.full.fetch_add(counts.queue_full, std::memory_order_relaxed);
    counters.closed.fetch_add(counts.closed, std::memory_order_relaxed);
    counters.degraded.fetch_add(counts.queue_full + counts.closed, std::memory_order_relaxed);
  }

  if (auto relay = wallop.relay()) co_await relay->relay_unregistered_login_wallop(std::move(*cp932), max_payload);
}

}  // namespace korvane::operator_notices
