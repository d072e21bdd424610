#include "commands/user_services/settle/share_settle.hpp"

#include <algorithm>

#include "state/channels/membership/command_queries.hpp"
#include "frame.hpp"
#include "name_key.hpp"
#include "protocol/text/renderers/channel_renderers.hpp"

namespace korvane::user_services {
namespace {

constexpr std::uint8_t kSettleGateModerator = 2;
constexpr std::uint8_t kSettleGateUser = 1;

// Now plus the settle period in whole seconds, the settings read under the caller's table lock.
SettleClock::time_point settle_deadline_from_now(const ShareSettleContext& context) {
  const auto secs = read_settle_settings(context).share_settle_secs;
  // A period past a day is taken as a day: the clock's range stays far away.
  return context.clock() + std::chrono::seconds(std::min<std::uint64_t>(secs, 86'400));
}

}  // namespace

open_nap_settings::ForceEnterSettings read_settle_settings(const ShareSettleContext& context) {
  if (context.settings) return live_settings::read_force_enter_settings(*context.settings);
  open_nap_settings::ForceEnterSettings fallback;
  fallback.enabled = false;
  fallback.confinement_enabled = true;
  fallback.share_settle_secs = 10;
  return fallback;
}

ShareSettleHandle start_share_settle(const ShareSettleContext& context, const session_registry::SessionHandle& session) {
  (void)context.deadlines->with(
      [&](auto& table) { table.insert_or_assign(session, settle_deadline_from_now(context)); });
  return ShareSettleHandle{context.deadlines, session};
}

bool is_share_settling(const ShareSettleContext& context, const session_registry::SessionHandle& session) {
  return context.deadlines->with([&](auto& table) { return table.contains(session); }).value_or(false);
}

void refresh_share_settle(const ShareSettleContext& context, const session_registry::SessionHandle& session) {
  (void)context.deadlines->with([&](auto& table) {
    auto found = table.find(session);
    if (found != table.end()) found->second = settle_deadline_from_now(context);
  });
}

std::optional<SettleClock::time_point> share_settle_deadline(const ShareSettleContext& context,
                                                             const session_registry::SessionHandle& session) {
  auto deadline = context.deadlines->with([&](auto& table) -> std::optional<SettleClock::time_point> {
    auto found = table.find(session);
    if (found == table.end()) return std::nullopt;
    return found->second;
  });
  return deadline.value_or(std::nullopt);
}

std::vector<std::string> finish_share_settle(const ShareSettleContext& context,
                                             const session_registry::SessionHandle& session) {
  (void)context.deadlines->with([&](auto& table) { table.erase(session); });
  auto pending = context.pending->with([&](auto& table) {
    std::vector<std::string> list;
    auto found = table.find(session);
    if (found != table.end()) {
      list = std::move(found->second);
      table.erase(found);
    }
    return list;
  });
  return pending ? std::move(*pending) : std::vector<std::string>{};
}

bool defer_keyword_autojoin(const ShareSettleContext& context, const session_registry::SessionHandle& session,
                            const std::vector<std::string>& channels, std::size_t cap) {
  auto deferred = context.deadlines->with([&](auto& deadlines) {
    if (!deadlines.contains(session)) return false;
    (void)context.pending->with([&](auto& pending) {
      auto& list = pending[session];
      for (const auto& channel : channels) {
        if (list.size() >= cap) break;
        if (std::ranges::find(list, channel) == list.end()) list.push_back(channel);
      }
    });
    return true;
  });
  return deferred.value_or(false);
}

ShareSettleGuard open_share_settle_guard(const ShareSettleContext& context,
                                         const session_registry::SessionHandle& session) {
  refresh_share_settle(context, session);
  return ShareSettleGuard{session, context.deadlines, context.stamps, read_settle_settings(context).share_settle_secs,
                          0};
}

void record_session_stamp(const ShareSettleContext& context, const session_registry::SessionHandle& session,
                          std::uint64_t value) {
  (void)context.stamps->with([&](auto& table) { table.insert_or_assign(session, value); });
}

void purge_session_stamps(const ShareSettleContext& context, std::uint64_t now, std::uint64_t max_age,
                          const std::function<void()>& prune_departed) {
  (void)context.stamps->with([&](auto& table) {
    std::erase_if(table, [&](const auto& item) {
      const std::uint64_t age = now > item.second ? now - item.second : 0;
      return age > max_age;
    });
  });
  if (prune_departed) prune_departed();
}

MembershipGate check_membership_gate(const ShareSettleContext& context,
                                     const channel_membership::ChannelRegistry* channels,
                                     const session_registry::SessionHandle& session, std::uint8_t level) {
  const auto settings = read_settle_settings(context);
  if (level >= kSettleGateModerator || !settings.membership_gate_enabled) return MembershipGate::Pass;
  std::vector<std::string> joined;
  if (channels != nullptr) {
    auto listed = channel_membership::list_session_channels_in_creation_order(*channels, session);
    if (!listed) {
      // A session the channels have never seen is in no channel.
      if (listed.error() != channel_membership::ChannelMembershipError::StaleSession) return MembershipGate::Unknown;
    } else {
      joined = std::move(*listed);
    }
  }
  if (joined.empty()) return MembershipGate::Fail;
  if (!settings.exclude_from_membership_gate || settings.rules.empty()) return MembershipGate::Pass;
  const bool outside_rules = std::ranges::any_of(joined, [&](const std::string& channel) {
    return std::ranges::none_of(settings.rules, [&](const auto& rule) { return rule.channel_name == channel; });
  });
  return outside_rules ? MembershipGate::Pass : MembershipGate::Fail;
}

std::optional<protocol::Bytes> membership_gate_reply(protocol_text::ProtocolLocale locale, bool utf8,
                                                     std::size_t max_payload) {
  auto text = protocol_text::render_membership_gate_required_text(locale, utf8);
  if (!text) return std::nullopt;
  auto frame = protocol::encode_error_message(*text, max_payload);
  if (!frame) return std::nullopt;
  return std::move(*frame);
}

bool level_or_listed_name(const ExemptionRecord& record, std::uint8_t level, std::string_view user_name) {
  if (level > kSettleGateUser) return level >= record.level_threshold;
  const std::string folded = encoding::lowercase_chars(user_name);
  return std::ranges::any_of(record.names,
                             [&](const std::string& name) { return encoding::lowercase_chars(name) == folded; });
}

}  // namespace korvane::user_services
