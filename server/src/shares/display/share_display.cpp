#include "shares/display/share_display.hpp"

#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "state/channels/membership/registry/registry_maintenance.hpp"
#include "frame.hpp"
#include "name_key.hpp"
#include "protocol/text/renderers/share_renderers.hpp"
#include "state/session_registry/session_registry.hpp"
#include "state/session_registry/delivery/user_egress.hpp"
#include "utf8.hpp"

namespace korvane::share_display {

namespace {

using session_registry::SessionHandle;

class SessionShareDisplayHooks final : public shares::ShareDisplayHooks {
 public:
  explicit SessionShareDisplayHooks(ShareDisplaySources sources) : sources_(std::move(sources)) {}

  bool notify_share_limit(const SessionHandle& session, const shares::ShareLimitNotice& notice) override {
    auto found = sources_.sessions->snapshot_session(session);
    if (!found || !*found) return true;
    const auto& live = **found;
    auto text = protocol_text::render_share_limit_text(sources_.locale, live.identity.utf8_text,
                                                       notice.kind == shares::ShareLimitKind::ServerTotal,
                                                       notice.file_name);
    if (!text) return true;
    auto frame = protocol::encode_error_message(*text, sources_.frame_limit);
    if (!frame) return true;
    std::vector<protocol::Bytes> frames;
    frames.push_back(std::move(*frame));
    auto sent = session_registry::try_send_user_egress(live.egress,
                                                       session_registry::EgressMessage::plain_frames(std::move(frames)));
    return sent.has_value();
  }

  void display_session_share_count(const SessionHandle& session, std::uint64_t count) override {
    std::vector<SessionHandle> sessions{session};
    auto found = sources_.sessions->snapshot_session(session);
    if (found && *found) {
      auto all = sources_.sessions->live_session_ids_of_user((*found)->identity.name_key);
      if (all) {
        sessions.clear();
        for (const auto& [handle, terminal] : *all) sessions.push_back(handle);
        if (sessions.empty()) sessions.push_back(session);
      }
    }
    if (sessions.size() >= 2) {
      // Another session of the user may hold the counted copies: ask the provider again.
      if (auto asked = sources_.sessions->provider_share_count(session)) count = *asked;
    }
    for (const auto& each : sessions) {
      if (!channel_membership::set_member_share_count(sources_.channels, each, count)) {
        std::cerr << "KORVANE_SHARE_COUNT_DISPLAY_DEGRADED channel-members\n";
      }
    }
    if (sources_.share_count_shown && found && *found) sources_.share_count_shown((*found)->identity.display_name);
  }

  void display_departed_owner_share_count(std::string_view owner_key) override {
    if (!encoding::is_valid_utf8(owner_key)) {
      std::cerr << "KORVANE_SHARE_COUNT_DISPLAY_DEGRADED error_id=departed-owner\n";
      return;
    }
    auto primary = sources_.sessions->snapshot_primary_session_of_user(encoding::lowercase_chars(owner_key));
    if (!primary) {
      std::cerr << "KORVANE_SHARE_COUNT_DISPLAY_DEGRADED error_id=departed-lookup\n";
      return;
    }
    if (!*primary) return;
    const SessionHandle handle = (*primary)->share_key;
    auto count = sources_.sessions->share_count_of_session(handle);
    if (!count) {
      std::cerr << "KORVANE_SHARE_COUNT_DISPLAY_DEGRADED error_id=departed-count\n";
      return;
    }
    display_session_share_count(handle, *count);
  }

 private:
  ShareDisplaySources sources_;
};

}  // namespace

std::shared_ptr<shares::ShareDisplayHooks> make_share_display_hooks(ShareDisplaySources sources) {
  return std::make_shared<SessionShareDisplayHooks>(std::move(sources));
}

void announce_member_share_count(const session_registry::SessionRegistry& sessions,
                                 const channel_membership::ChannelRegistry& channels,
                                 const session_registry::SessionHandle& session) {
  auto count = sessions.share_count_of_session(session);
  if (!count) return;
  if (!channel_membership::set_member_share_count(channels, session, *count)) {
    std::cerr << "KORVANE_SHARE_COUNT_DISPLAY_DEGRADED channel-member-join\n";
  }
}

}  // namespace korvane::share_display
