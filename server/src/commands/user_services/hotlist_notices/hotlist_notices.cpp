#include "commands/user_services/hotlist_notices/hotlist_notices.hpp"

#include "messages/hotlist.hpp"
#include "name_key.hpp"
#include "wire_text.hpp"

namespace korvane::user_services {
namespace {

constexpr std::uint8_t kModeratorLevel = 2;

}  // namespace

void notify_hotlist_watchers(const session_registry::DeliveryContext& delivery, const HotlistChange& change,
                             std::ostream& diagnostics) {
  std::string folded;
  if (!change.user_key) folded = encoding::lowercase_chars(change.user_name);
  const std::string_view key = change.user_key ? *change.user_key : std::string_view(folded);
  auto watchers = delivery.registry->hotlist_watchers_of_name(key);
  if (!watchers) {
    diagnostics << "KORVANE_HOTLIST_DEGRADED watcher-snapshot\n";
    return;
  }
  for (const auto& watcher : *watchers) {
    if (change.visibility_only && watcher.level >= kModeratorLevel) continue;
    if (change.cloaked_departure && !change.signed_on && watcher.level < kModeratorLevel) continue;
    const auto name = protocol::encode_client_text_owned(watcher.shown_name, watcher.utf8_text);
    if (!name) {
      diagnostics << "KORVANE_HOTLIST_DEGRADED recipient-encoding\n";
      continue;
    }
    const session_registry::SessionHandle handle{watcher.id, watcher.generation};
    auto snapshot = delivery.registry->snapshot_session(handle);
    if (!snapshot || !*snapshot) continue;
    const session_registry::LocalTarget target{std::move(**snapshot), encoding::lowercase_chars(watcher.display_name),
                                               handle};
    const auto message = change.signed_on ? protocol::build_user_signon(*name, change.link_speed)
                                          : protocol::build_user_signoff(*name);
    const auto outcome = session_registry::deliver_frame_to_session(delivery, target, message);
    if (outcome == session_registry::DeliveryOutcome::Offline) continue;
    if (outcome != session_registry::DeliveryOutcome::Delivered) {
      diagnostics << "KORVANE_HOTLIST_DEGRADED delivery\n";
    }
  }
}

}  // namespace korvane::user_services
