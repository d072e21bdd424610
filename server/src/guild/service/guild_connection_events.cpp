#include "guild/service/guild_connection_events.hpp"

#include "guild/service/guild_service.hpp"
#include "state/observability/operation_log/operation_log.hpp"

namespace korvane::guild {
namespace {

constexpr std::uint8_t kInfo = 0;
constexpr std::uint8_t kWarning = 1;

}  // namespace

operation_log::GuildConnection guild_connection_event(GuildConnectionEventKind kind, std::string_view server,
                                                      std::string_view peer, GuildDirection direction,
                                                      const GuildDisconnectReason* reason) {
  operation_log::GuildConnection event;
  event.kind = kind;
  event.server = std::string(server);
  event.peer = std::string(peer);
  event.direction = std::string(guild_direction_word(direction));
  if (reason) {
    if (kind == GuildConnectionEventKind::Failed) {
      event.detail = reason->detail;
    } else if (kind == GuildConnectionEventKind::Refused || kind == GuildConnectionEventKind::Disconnected) {
      event.reason = reason->code;
      event.by = std::string(guild_reason_source_word(reason->source));
      // This server's own detail tells where a code says too little (a rename); a peer's
      // description is its own text and is not kept.
      if (reason->source == GuildReasonSource::Local) event.detail = reason->detail;
      if (!reason->announced.empty()) event.announced = reason->announced;
    }
  }
  switch (kind) {
    case GuildConnectionEventKind::Dialing:
    case GuildConnectionEventKind::Connected: event.level = kInfo; break;
    case GuildConnectionEventKind::Refused: event.level = reason && reason->code == 1 ? kInfo : kWarning; break;
    case GuildConnectionEventKind::Disconnected:
    case GuildConnectionEventKind::Failed: event.level = kWarning; break;
  }
  return event;
}

void record_guild_connection_event(GuildService& service, GuildConnectionEventKind kind, std::string_view peer,
                                   GuildDirection direction, const std::optional<GuildDisconnectReason>& reason) {
  auto log = service.operation_log().get();
  if (!log) return;
  const GuildLocalIdentity identity = read_guild_local_identity(service);
  operation_log::OperationEventKind event =
      guild_connection_event(kind, identity.server_name, peer, direction, reason ? &*reason : nullptr);
  const std::string_view key = operation_log::message_key_of(event);
  if (operation_log::record_operation_event(*log, std::move(event)) != operation_log::kRecorded) {
    operation_log::write_degraded_line(key);
  }
}

}  // namespace korvane::guild
