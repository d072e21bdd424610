#include "state/channels/joins/keyword_autojoin.hpp"

#include <algorithm>
#include <unordered_set>

#include "state/channels/store/channel_name.hpp"
#include "state/channels/store/registered_channel.hpp"
#include "state/channels/store/channel_store.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/texts/presence_notices.hpp"
#include "commands/live_settings/live_settings.hpp"
#include "network/client_listener/session_log_context.hpp"
#include "rt/runtime/blocking.hpp"
#include "state/session_registry/session_registry.hpp"
#include "commands/user_services/settle/share_settle.hpp"
#include "wire_text.hpp"

namespace korvane::channel_joins {
namespace {

constexpr std::string_view kKeywordSkipped = "KORVANE_KEYWORD_AUTOJOIN_SKIPPED ";

// The part after the last '/' or '\'. UTF-8 continuation bytes never equal either, so a byte
// scan from the end finds whole characters.
std::string_view keyword_base_name(std::string_view name) {
  const auto slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

struct KeywordRoom {
  std::size_t room = 0;                // channels the session may still be given
  std::vector<std::string> joined;     // keys of the channels it is in
};

// The per-user channel cap less the channels the session is in; the policy's default cap when
// the policy cannot be read.
KeywordRoom keyword_room(const channel_list::ChannelListService& channels, const session_registry::SessionHandle& session) {
  std::size_t cap = channel::ChannelRuntimePolicy{}.max_channels_per_user;
  if (auto policy = channel::load_channel_runtime_policy(channels.database)) cap = policy->max_channels_per_user;
  KeywordRoom room;
  room.joined = channel_membership::snapshot_session_channels(channels.registry, session).value_or(std::vector<std::string>{});
  room.room = cap > room.joined.size() ? cap - room.joined.size() : 0;
  return room;
}

}  // namespace

std::vector<std::string> keyword_autojoin_candidates(std::string_view prefix,
                                                     const std::vector<std::string>& file_names, bool utf8,
                                                     std::size_t cap) {
  std::vector<std::string> candidates;
  if (prefix.empty()) return candidates;
  std::unordered_set<std::string> keys;
  for (const auto& raw : file_names) {
    if (candidates.size() >= cap) break;
    const auto decoded = protocol::decode_wire_text(raw, utf8);
    if (!decoded) continue;
    const std::string_view base = keyword_base_name(*decoded);
    if (!base.starts_with(prefix)) continue;
    std::string_view rest = base.substr(prefix.size());
    if (const auto dot = rest.rfind('.'); dot != std::string_view::npos) rest = rest.substr(0, dot);
    if (rest.empty()) continue;
    const auto key = channel::channel_key(rest);
    if (!keys.insert(key ? *key : std::string(rest)).second) continue;
    candidates.emplace_back(rest);
  }
  return candidates;
}

rt::Awaitable<void> run_keyword_autojoin(runtime_bootstrap::SessionRuntimeContext context,
                                         session_registry::SessionHandle session,
                                         std::vector<std::string> counted_file_names, bool utf8,
                                         JoinLineWriter write_line) {
  if (counted_file_names.empty() || !context.cells.keyword_file_autojoin || !context.channels ||
      !context.session_registry) {
    co_return;
  }
  const auto [enabled, prefix] = live_settings::read_keyword_autojoin_settings(*context.cells.keyword_file_autojoin);
  if (!enabled || prefix.empty()) co_return;

  // One policy read and one look at the session's channels bound the whole frame: 10,000 keyword
  // files cost at most the cap's worth of joins.
  auto measure = [channels = context.channels, session] { return keyword_room(*channels, session); };
  KeywordRoom room = co_await rt::run_blocking(std::move(measure));
  std::vector<std::string> candidates;
  {
    const auto all = keyword_autojoin_candidates(prefix, counted_file_names, utf8, counted_file_names.size());
    // A missing name is joined with '#' in front while that switch is on, so either spelling
    // may be the channel the session is in.
    const bool prefix_hash = context.cells.prepend_channel_hash && context.cells.prepend_channel_hash->load();
    const auto joined_already = [&](const std::string& name) {
      const auto is_joined = [&](const std::string& spelling) {
        const auto key = channel::channel_key(spelling);
        return key && std::ranges::find(room.joined, *key) != room.joined.end();
      };
      return is_joined(name) || is_joined(channel::hash_prefixed_channel_name(name, prefix_hash));
    };
    for (const auto& name : all) {
      if (candidates.size() >= room.room) break;
      if (!joined_already(name)) candidates.push_back(name);
    }
  }
  if (candidates.empty()) co_return;
  if (context.share_settle &&
      user_services::defer_keyword_autojoin(*context.share_settle, session, candidates, room.room)) {
    co_return;
  }

  auto snapshot = context.session_registry->snapshot_session(session);
  if (!snapshot) {
    write_join_line(write_line, std::string(kKeywordSkipped) + "user=- ip=- stage=session cause=" +
                                    std::string(session_registry::to_string(snapshot.error())));
    co_return;
  }
  if (!*snapshot) {
    write_join_line(write_line, std::string(kKeywordSkipped) + "user=- ip=- stage=session cause=gone");
    co_return;
  }
  for (auto& channel : candidates) {
    auto joining = join_channel_on_behalf(context, session, **snapshot, OnBehalfJoin{channel, JoinOrigin::Client},
                                          write_line);
    const OnBehalfResult joined = co_await std::move(joining);
    if (!joined.refused) continue;
    write_join_line(write_line, std::string(kKeywordSkipped) +
                                    open_nap_listener::format_session_log_context(*context.session_registry, session) +
                                    " stage=join cause=ActorClosed");
    if (joined.reason == channel_membership::ChannelMembershipError::TooManyChannels) break;
  }
}

}  // namespace korvane::channel_joins
