// Kinds 85 and 87: whois of a user (604, or 605 and notices for a user who is not online). Below
// Moderator a cloaked user counts as not online, so it answers from the account for him; the
// one-line lookup of kind 88 is in whowas_command.cpp.

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/bans/ban_target_address.hpp"
#include "commands/execution/command_arms.hpp"
#include "commands/execution/reply_slot.hpp"
#include "commands/execution/server_admin/admin_replies.hpp"
#include "commands/replies/command_steps.hpp"
#include "commands/replies/reply_helpers.hpp"
#include "frame.hpp"
#include "message_types.hpp"
#include "name_key.hpp"
#include "storage/points/point_replies.hpp"
#include "protocol/text/renderers/user_renderers.hpp"
#include "commands/live_settings/live_settings.hpp"
#include "commands/user_lookup/nickname_resolution.hpp"
#include "commands/user_lookup/terminal_delivery.hpp"
#include "rt/runtime/blocking.hpp"
#include "shares/runtime/share_runtime.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/command_queries.hpp"
#include "state/context/canned_replies.hpp"
#include "commands/user_services/whois/whois_frames.hpp"
#include "commands/user_services/whois/whois_lookups.hpp"
#include "commands/execution/lookups/whois_lookup_steps.hpp"

namespace korvane::command_execution {
namespace {

using session_registry::SessionSnapshot;

user_services::WhoisContext whois_context_of(const ExecutionFrame& frame) {
  const auto& runtime = frame.runtime();
  user_services::WhoisContext context;
  context.registry = runtime.session_registry;
  context.directory = runtime.remote_users;
  if (runtime.share_runtime) context.shares = runtime.share_runtime->repository();
  context.level_names = runtime.cells.level_names;
  context.guild = runtime.guild_whois;
  context.locale = runtime.protocol_locale;
  context.max_payload = static_cast<std::size_t>(runtime.frame_limit);
  context.write_line = frame.context->write_line;
  return context;
}

std::uint64_t whois_unix_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::uint64_t whois_saturating_sum(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string whois_peer_text(const SessionSnapshot& session) {
  if (session.identity.ipv4_field[0] == 1) return command_replies::session_ip_text(session);
  if (session.peer_address.family == bans::IpAddress::Family::V6) {
    return bans::format_ipv6_canonical(session.peer_address);
  }
  return command_replies::session_ip_text(session);
}

// The point suffix of a user's level text: empty without a main database or with the feature off.
rt::Awaitable<std::string> whois_point_suffix(const ExecutionFrame& frame, std::string user_name) {
  if (!frame.runtime().database) co_return std::string();
  auto job = [database = *frame.runtime().database, user_name = std::move(user_name),
              locale = frame.runtime().protocol_locale, out = frame.context->write_line] {
    points::PointRuleContext rules{points::PointStore{database, nullptr}, out};
    return points::whois_point_suffix_by_name(rules, user_name, locale);
  };
  co_return co_await rt::run_blocking(std::move(job));
}

// What a whois of a local user gathers on the blocking pool: the status text and the share count.
struct WhoisLocalReads {
  std::string status;
  std::uint64_t shared = 0;
};

// Kind 87 for one request whose requester snapshot and decoded name are at hand.
class WhoisRun {
 public:
  WhoisRun(ExecutionFrame frame, const SessionCommand& command, SessionSnapshot actor, std::string nick)
      : frame_(std::move(frame)),
        command_(command),
        actor_(std::move(actor)),
        nick_(std::move(nick)),
        folded_(encoding::lowercase_chars(nick_)),
        self_(folded_ == encoding::lowercase_chars(actor_.identity.display_name)),
        moderator_(actor_.identity.level >= kWhoisLevelModerator),
        context_(whois_context_of(frame_)) {}

  rt::Awaitable<FrameList> answer() {
    FrameList frames;
    if (auto console = console_answer()) {
      if (*console) frames.push_back(std::move(**console));
      co_return frames;
    }
    auto presence = co_await whois_presence_of(*frame_.runtime().session_registry, folded_);
    if (!presence) {
      line("local-directory");
      co_return frames;
    }
    if (*presence && (!(*presence)->cloaked || moderator_)) {
      auto local = co_await local_answer(**presence);
      if (!local) co_return frames;
      frames.push_back(std::move(*local));
      co_await append_statistics(frames);
      co_await notify_target((*presence)->share_key);
      co_return frames;
    }
    if (!*presence) {
      if (auto guild = user_services::build_remote_whois_response(context_, command_.payload.view(), command_.utf8,
                                                                  nick_, privileged(), whois_unix_now())) {
        frames.push_back(std::move(*guild));
        co_return frames;
      }
      auto remote = co_await remote_answer();
      if (remote.ended) co_return frames;
      if (remote.frame) {
        frames.push_back(std::move(*remote.frame));
        co_await notify_target(std::nullopt);
        co_return frames;
      }
    }
    co_await offline_answer(frames);
    co_return frames;
  }

 private:
  bool privileged() const { return self_ || moderator_; }

  // The server name a whois of a local user or the console shows: the alias to a User.
  std::string shown_server() const {
    return actor_.identity.level == kWhoisLevelUser ? whois_server_alias(frame_) : whois_server_name(frame_);
  }

  void line(std::string_view stage) const { write_execution_line(frame_, std::string(kWhoisDegraded) + std::string(stage)); }

  // The console user's fixed answer; none when the name is not the console user's.
  std::optional<std::optional<protocol::Bytes>> console_answer() const {
    const auto& cells = frame_.runtime().cells;
    if (!cells.console_username) return std::nullopt;
    const std::string console = live_settings::read_console_nick(*cells.console_username);
    if (console.empty() || encoding::lowercase_chars(console) != folded_) return std::nullopt;
    const std::uint64_t now = whois_unix_now();
    const std::uint64_t started = frame_.runtime().created_unix_seconds;
    user_services::WhoisFields fields{
        .nickname = command_.payload.view(),
        .level_text = user_services::whois_level_name(context_, kWhoisLevelConsole),
        .online_seconds = now > started ? now - started : 0,
        .status = "Active",
        .link_type = cells.console_speed ? cells.console_speed->speed.load() : std::uint8_t{0},
        .client = "Console",
        .extended = privileged(),
        .address = "0.0.0.0",
        .port = "0",
        .data_port = "0",
        .mail_host = whois_server_alias(frame_),
        .server = shown_server(),
    };
    return std::optional<std::optional<protocol::Bytes>>(
        user_services::build_whois_response(fields, command_.utf8, context_.max_payload));
  }

  rt::Awaitable<std::optional<protocol::Bytes>> local_answer(session_registry::PresenceView view) {
    const auto& registry = frame_.runtime().session_registry;
    auto sessions = registry->lookup_user_sessions(folded_);
    if (!sessions) {
      line("local-directory");
      co_return std::nullopt;
    }
    // The channels of every session of the target (a committed session is keyed by its own
    // handle), each once, in byte order.
    std::vector<std::string> channels;
    if (const auto& service = frame_.runtime().channels) {
      for (const auto& session : *sessions) {
        for (auto& name : channel_membership::list_session_channel_names(service->registry, session.share_key)) {
          channels.push_back(std::move(name));
        }
      }
      std::ranges::sort(channels);
      channels.erase(std::unique(channels.begin(), channels.end()), channels.end());
    }
    user_services::WhoisTarget target{folded_, view.cloaked, view.share_key};
    user_services::WhoisRequester requester{actor_.identity.display_name, actor_.identity.secondary_text,
                                            actor_.identity.level};
    auto reading = [context = context_, target = std::move(target), requester = std::move(requester),
                    registry, share_key = view.share_key, stored = view.share_count] {
      WhoisLocalReads reads;
      reads.status = user_services::build_whois_status(context, target, requester);
      reads.shared = registry->share_count_of_session(share_key).value_or(stored);
      return reads;
    };
    auto reads = co_await rt::run_blocking(std::move(reading));
    auto suffix = co_await whois_point_suffix(frame_, view.display_name);

    std::uint64_t downloads = 0;
    std::uint64_t uploads = 0;
    std::uint64_t earliest = view.login_time;
    const SessionSnapshot* primary = nullptr;
    for (const auto& session : *sessions) {
      downloads = whois_saturating_sum(downloads, session.identity.downloads_in_progress);
      uploads = whois_saturating_sum(uploads, session.identity.uploads_in_progress);
      earliest = std::min(earliest, session.login_time);
      if (session.share_key == view.share_key) primary = &session;
    }
    const std::uint64_t now = whois_unix_now();
    user_services::WhoisFields fields{
        .nickname = command_.payload.view(),
        .level_text = user_services::whois_level_name(context_, view.level) + suffix,
        .online_seconds = now > earliest ? now - earliest : 0,
        .channels = std::move(channels),
        .status = std::move(reads.status),
        .shared = reads.shared,
        .downloads = downloads,
        .uploads = uploads,
        .link_type = view.link_speed,
        .client = view.secondary_text,
        .extended = privileged(),
        .total_downloads = view.downloads_total,
        .total_uploads = view.uploads_total,
        .address = command_replies::address_text_or_zero(
            primary ? std::optional<std::string>(command_replies::session_ip_text(*primary)) : std::nullopt),
        .port = std::to_string(view.whois_value),
        .data_port = std::to_string(view.data_port),
        .mail_host = whois_server_alias(frame_),
        .server = shown_server(),
    };
    co_return user_services::build_whois_response(fields, command_.utf8, context_.max_payload);
  }

  struct RemoteAnswer {
    bool ended = false;  // a failure answered the empty list
    std::optional<protocol::Bytes> frame;
  };

  // A user of a linked server; nothing when he is unknown there or hidden from the requester.
  rt::Awaitable<RemoteAnswer> remote_answer() {
    const auto& directory = frame_.runtime().remote_users;
    if (!directory) co_return RemoteAnswer{};
    auto found = directory->find_remote_user(nick_);
    if (!found) {
      line("remote-directory");
      co_return RemoteAnswer{.ended = true};
    }
    if (!*found) co_return RemoteAnswer{};
    const auto& user = **found;
    const bool cloaked = (user.mode_flags & remote_user_directory::kCloakedModeFlag) != 0;
    if (cloaked && !moderator_) co_return RemoteAnswer{};
    auto channels = directory->remote_user_channels(nick_);
    if (!channels) {
      line("remote-channel-projection");
      co_return RemoteAnswer{.ended = true};
    }
    auto server = directory->find_remote_server_by_id(user.server_id);
    if (!server || !*server) {
      line("remote-server-name");
      co_return RemoteAnswer{.ended = true};
    }
    auto suffix = co_await whois_point_suffix(frame_, user.nickname);
    const auto not_negative = [](std::int64_t value) { return value < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(value); };
    std::string address = command_replies::address_text_or_zero(
        user.ipv4 ? std::optional<std::string>(server_admin::remote_address_text(*user.ipv4)) : std::nullopt);
    user_services::WhoisFields fields{
        .nickname = command_.payload.view(),
        .level_text = user_services::whois_level_name(context_, static_cast<std::uint8_t>(std::min<std::uint64_t>(user.level, 5))) + suffix,
        .online_seconds = 0,
        .channels = std::move(*channels),
        .status = protocol_text::render_whois_state_text(context_.locale, true, cloaked),
        // The shared-file count the user's server last reported (user record value 13).
        .shared = not_negative(user.update_values[6]),
        // The user record's places: uploads and downloads in progress in values 3 and 4, the
        // totals of uploads and downloads in values 1 and 2.
        .downloads = not_negative(user.update_values[3]),
        .uploads = not_negative(user.update_values[2]),
        .link_type = user.speed,
        .client = user.received_text,
        .extended = privileged(),
        .total_downloads = not_negative(user.update_values[1]),
        .total_uploads = not_negative(user.update_values[0]),
        .address = std::move(address),
        .port = "0",
        .data_port = std::to_string(user.data_port),
        .mail_host = (*server)->alias,
        .server = (*server)->name,
    };
    co_return RemoteAnswer{.frame = user_services::build_whois_response(fields, command_.utf8, context_.max_payload)};
  }

  // Not online, or hidden: the account's 605 and the offline notice, or the unknown-user notices.
  rt::Awaitable<void> offline_answer(FrameList& frames) {
    auto lookup = co_await whois_account_of(frame_, nick_);
    if (lookup.failed) {
      line("account-lookup");
      co_return;
    }
    const auto locale = frame_.runtime().protocol_locale;
    if (!lookup.account) {
      push_whois_notice(frames, frame_, command_, actor_, protocol_text::render_username_text(locale, command_.utf8, nick_));
      push_whois_notice(frames, frame_, command_, actor_, protocol_text::render_fixed_text_189(locale, command_.utf8));
      co_return;
    }
    auto offline = user_services::build_offline_whois_response(
        command_.payload.view(), user_services::whois_level_name(context_, lookup.account->level),
        lookup.account->last_seen, command_.utf8, context_.max_payload);
    if (offline) frames.push_back(std::move(*offline));
    push_whois_notice(frames, frame_, command_, actor_, protocol_text::render_fixed_text_189(locale, command_.utf8));
  }

  // A Moderator or above who was looked at by somebody else is told who asked, when the name
  // still stands for the user described: the same local session, or (none) a linked server's user.
  rt::Awaitable<void> notify_target(std::optional<session_registry::SessionHandle> described) const {
    if (self_) co_return;
    const auto& lookup = frame_.execution().handlers.lookup;
    auto again = user_lookup::resolve_user_with_server(lookup, nick_);
    if (!again || !*again || (*again)->level < kWhoisLevelModerator) co_return;
    const auto* local = std::get_if<session_registry::LocalTarget>(&(*again)->terminal);
    if ((local != nullptr) != described.has_value()) co_return;
    const bool utf8 = local != nullptr || (*again)->text_flag == 1;
    const auto text = protocol_text::render_requester_text(
        frame_.runtime().protocol_locale, utf8, actor_.identity.display_name, whois_peer_text(actor_),
        user_services::whois_level_name(context_, actor_.identity.level));
    if (!text) co_return;
    if (local != nullptr) {
      if (local->snapshot.share_key != *described) co_return;
      (void)user_lookup::deliver_to_user_sessions(lookup, folded_, protocol::kErrorMessageType, *text);
      co_return;
    }
    const auto& remote = std::get<user_lookup::RemoteTerminal>((*again)->terminal).user;
    session_registry::DeliveryTarget target = session_registry::RemoteTarget{
        remote.nickname, static_cast<session_registry::LegacyServerHandle>(remote.server_id), remote.link};
    const auto delivery = lookup.delivery();
    auto delivering = session_registry::deliver_to_user(delivery, std::move(target),
                                                        protocol::new_error_message(protocol::Bytes::copy_of(*text)));
    (void)co_await std::move(delivering);
  }

  // A user asking about himself with no route also gets the server statistics, as message 214
  // answers them.
  rt::Awaitable<void> append_statistics(FrameList& frames) {
    if (!self_ || command_.notice_target) co_return;
    auto [sender, receiver] = rt::oneshot::channel<FrameList>();
    SessionCommand stats;
    stats.kind = SessionCommandKind::ServerStats;
    stats.client_address = command_.client_address;
    stats.handle = command_.handle;
    stats.reply = std::move(sender);
    co_await execute_nested_command(frame_, std::move(stats));
    auto answered = receiver.try_recv();
    if (!answered) co_return;
    for (auto& built : *answered) frames.push_back(std::move(built));
  }

  ExecutionFrame frame_;
  const SessionCommand& command_;
  SessionSnapshot actor_;
  std::string nick_;
  std::string folded_;
  bool self_ = false;
  bool moderator_ = false;
  user_services::WhoisContext context_;
};

}  // namespace

ExecutionAnswer run_empty_user_query(ExecutionFrame frame, SessionCommand command) {
  auto actor = snapshot_acting_session(frame, command);
  if (!actor && actor.error() == ActingSessionMissing::Failed) {
    write_execution_line(frame, "KORVANE_WHOIS_DEGRADED invalid-arguments-session-lookup");
  }
  FrameList frames;
  const auto canned = runtime_bootstrap::current_canned(frame.runtime().canned);
  if (actor && !actor->identity.hides_error && canned) frames.push_back(canned->share_invalid_arguments);
  co_return std::move(frames);
}

ExecutionAnswer run_whois(ExecutionFrame frame, SessionCommand command) {
  return run_user_lookup<WhoisRun>(std::move(frame), std::move(command), kWhoisDegraded);
}

}  // namespace korvane::command_execution
