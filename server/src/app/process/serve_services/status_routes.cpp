#include "app/process/serve_services/status_routes.hpp"

#include <array>
#include <utility>

#include "base/json/writer.hpp"
#include "network/client_listener/endpoint_text.hpp"

namespace korvane::lib {
namespace {

constexpr std::array<std::string_view, 8> kComponentWords{
    "schema", "user_state", "protocol_catalog", "replay", "log_root", "audit_worker", "file_worker", "session_registry",
};

AdminReply json_reply(json::Writer& writer) {
  auto body = writer.finish();
  // Every text written is the server's own UTF-8 (words, error ids, address texts).
  return AdminReply{200, "application/json", body ? std::move(*body) : std::string("{}")};
}

}  // namespace

std::string_view readiness_component_word(ReadinessComponent component) {
  return kComponentWords[static_cast<std::size_t>(component)];
}

void ReadinessRecord::set(std::optional<ReadinessComponent> failed) {
  state_.store(failed ? static_cast<std::uint8_t>(static_cast<std::uint8_t>(*failed) + 1) : 0);
}

std::optional<ReadinessComponent> ReadinessRecord::failed_component() const {
  const std::uint8_t state = state_.load();
  if (state == 0) return std::nullopt;
  return static_cast<ReadinessComponent>(state - 1);
}

std::string_view data_plane_word(std::size_t listening, std::size_t entries) {
  if (listening == entries) return "online";
  return listening != 0 ? "degraded" : "stopped";
}

AdminReply listener_status_route(const open_nap_listener::ListenerStatusTable& table,
                                 const open_nap_listener::DesiredListenerRevision& desired_revision) {
  return table.read([&desired_revision](const open_nap_listener::ListenerTable& listeners) {
    const std::uint64_t revision = desired_revision.load();
    std::size_t listening = 0;
    for (const auto& [endpoint, entry] : listeners.entries) {
      if (open_nap_listener::endpoint_listener_status(entry).state == "listening") ++listening;
    }
    json::Writer writer;
    writer.begin_object();
    writer.key("desiredRevision");
    writer.unsigned_int(revision);
    writer.key("dataPlaneState");
    writer.string(data_plane_word(listening, listeners.entries.size()));
    writer.key("endpoints");
    writer.begin_array();
    for (const auto& endpoint : listeners.desired) {
      const auto found = listeners.entries.find(endpoint);
      if (found == listeners.entries.end()) continue;
      const auto status = open_nap_listener::endpoint_listener_status(found->second);
      writer.begin_object();
      writer.key("address");
      writer.string(open_nap_listener::format_ip_address(endpoint.address));
      writer.key("port");
      writer.unsigned_int(endpoint.port);
      writer.key("state");
      writer.string(status.state);
      writer.key("errorId");
      if (status.error_id) {
        writer.string(*status.error_id);
      } else {
        writer.null();
      }
      writer.end_object();
    }
    writer.end_array();
    writer.end_object();
    return json_reply(writer);
  });
}

AdminReply unregistered_wallop_status_route(const operator_notices::WallopDispatchCounters* counters) {
  const auto count = [counters](const std::atomic<std::uint64_t> operator_notices::WallopDispatchCounters::*member) {
    return counters ? (counters->*member).load(std::memory_order_relaxed) : 0;
  };
  using Counters = operator_notices::WallopDispatchCounters;
  json::Writer writer;
  writer.begin_object();
  writer.key("available");
  writer.boolean(counters != nullptr);
  const std::pair<std::string_view, std::atomic<std::uint64_t> Counters::*> members[] = {
      {"attempted", &Counters::attempted}, {"enqueued", &Counters::enqueued},
      {"stale", &Counters::stale},         {"full", &Counters::full},
      {"closed", &Counters::closed},       {"degraded", &Counters::degraded},
      {"registrySnapshotFailed", &Counters::registry_snapshot_failed},
  };
  for (const auto& [key, member] : members) {
    writer.key(key);
    writer.unsigned_int(count(member));
  }
  writer.end_object();
  return json_reply(writer);
}

AdminReply readiness_route(const ReadinessRecord& readiness) {
  const auto failed = readiness.failed_component();
  json::Writer writer;
  writer.begin_object();
  writer.key("ready");
  writer.boolean(!failed);
  writer.key("error_id");
  if (failed) {
    writer.string(readiness_component_word(*failed));
  } else {
    writer.null();
  }
  writer.end_object();
  return json_reply(writer);
}

AdminReply shutdown_route(const AuthenticatedAdmin* admin, const os_signal::ShutdownSetter& shutdown) {
  if (admin == nullptr) return AdminReply{401, "", ""};
  // Refused only when nobody waits any more: the server is then stopping already.
  (void)shutdown.request();
  return AdminReply{204, "", ""};
}

}  // namespace korvane::lib
