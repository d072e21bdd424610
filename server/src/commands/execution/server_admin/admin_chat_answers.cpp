// ">admin" typed in a channel: the sub-verbs answered in the channel (help, debug, ip, blocked,
// rl or reglist, passmail, cycle and redirect), the sub-verbs that stand for another client
// message (kill, ban, set, ...), run as that message with the channel as its notice target, and
// the unknown-admin-command line.

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "commands/execution/server_admin/admin_replies.hpp"
#include "commands/execution/channels/chat_words.hpp"
#include "commands/execution/server_admin/chat_answers.hpp"
#include "commands/login/auth_service/login_auth_service.hpp"
#include "commands/login/auth_service/password_recovery.hpp"
#include "commands/motd/command_help_lines.hpp"
#include "commands/operator_notices/chat_commands.hpp"
#include "commands/replies/execution_replies.hpp"
#include "commands/replies/reply_helpers.hpp"
#include "commands/user_lookup/nickname_resolution.hpp"
#include "frame.hpp"
#include "links/persistence/linked_server_admin.hpp"
#include "message_types.hpp"
#include "name_key.hpp"
#include "protocol/text/renderers/moderation_renderers.hpp"
#include "protocol/text/renderers/server_stats_renderers.hpp"
#include "protocol/text/renderers/share_renderers.hpp"
#include "rt/runtime/blocking.hpp"
#include "shares/repository/share_reads.hpp"
#include "shares/runtime/share_runtime.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "state/session_registry/delivery/delivery.hpp"
#include "state/session_registry/session_registry.hpp"
#include "storage/bans/ban_store_lists.hpp"
#include "wire_text.hpp"

namespace korvane::command_execution::server_admin {
namespace {

using protocol_text::ProtocolLocale;

constexpr std::string_view kRedirectDegradedLine = "OPENNAP_ADMIN_REDIRECT_DEGRADED attempted=";

// The English level names of the registered list, whatever the protocol language.
constexpr std::array<std::string_view, 6> kEnglishLevelNames{"Leech", "User", "Moderator", "Admin", "Elite",
                                                             "Console"};

template <class T, class E>
std::uint64_t count_or_zero(const std::expected<T, E>& value) {
  return value ? static_cast<std::uint64_t>(*value) : 0;
}

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

rt::Awaitable<std::uint64_t> count_registered_accounts(const ExecutionFrame& frame) {
  const auto& login_auth = frame.runtime().login_auth;
  if (!login_auth) co_return 0;
  auto listing = login_auth::list_registered_accounts(*login_auth);
  auto accounts = co_await std::move(listing);
  co_return accounts ? accounts->size() : 0;
}

FramesAnswer answer_debug_counts(ChannelLines lines, protocol_text::ServerDebugCounters counters) {
  lines.add_all(protocol_text::format_server_stats_values(counters));
  return lines.take();
}

ExecutionAnswer answer_debug(ExecutionFrame frame, ChannelLines lines, const session_registry::SessionSnapshot& sender) {
  const auto& runtime = frame.runtime();
  protocol_text::ServerDebugCounters counters;
  const auto& registry = runtime.session_registry;
  if (registry) counters.local_count = count_or_zero(registry->count_distinct_online_users());
  const std::uint64_t remote = runtime.remote_users ? count_or_zero(runtime.remote_users->count_remote_users()) : 0;
  // No link service runs here: no link entries, so no servers and no direct links.
  if (runtime.database) {
    auto count_rows = [database = *runtime.database] {
      return server_link_persistence::count_linked_servers(
          server_link_persistence::LinkedServerRepository{database, nullptr});
    };
    auto rows = co_await rt::run_blocking(std::move(count_rows));
    counters.servers_count = rows && *rows > 0 ? static_cast<std::uint64_t>(*rows) : 0;
    auto count_bans = [database = *runtime.database, now = unix_now()] {
      auto bans = bans::list_active_bans(database, now);
      return bans ? static_cast<std::uint64_t>(bans->size()) : 0;
    };
    counters.bans_count = co_await rt::run_blocking(std::move(count_bans));
  }
  auto counting = count_registered_accounts(frame);
  counters.registered_items = co_await std::move(counting);
  if (registry) {
    counters.local_capacity = count_or_zero(registry->users_capacity());
    counters.command_list_count = registry->pending_cleanup_retry_count();
    counters.sync_reply_list_count = count_or_zero(registry->console_queue_depth());
  }
  counters.online_items = saturating_sum(counters.local_count, remote);
  counters.address = session_address_text(sender.identity);
  co_return answer_debug_counts(std::move(lines), std::move(counters));
}

FramesAnswer answer_ip(const ExecutionFrame& frame, ChannelLines lines, std::string_view text) {
  const auto name = protocol::decode_wire_text(chat_arguments(text), lines.utf8());
  if (!name || name->empty()) {
    lines.add_encoded(protocol_text::render_admin_ip_syntax_text(lines.locale(), lines.utf8()));
    return lines.take();
  }
  auto found = user_lookup::resolve_local_or_remote_user(frame.execution().handlers.lookup, *name);
  if (!found || !*found) {
    lines.add_encoded(protocol_text::render_private_message_offline_text(lines.locale(), lines.utf8(), *name));
    return lines.take();
  }
  std::string address;
  if (const auto* local = std::get_if<session_registry::LocalTarget>(&(*found)->terminal)) {
    address = session_address_text(local->snapshot.identity);
  } else {
    address = remote_address_text(std::get<user_lookup::RemoteTerminal>((*found)->terminal).user.ipv4.value_or(0));
  }
  lines.add_encoded(protocol_text::render_user_ip_report_text(lines.locale(), lines.utf8(), (*found)->name, address));
  return lines.take();
}

ExecutionAnswer answer_blocked(ExecutionFrame frame, ChannelLines lines) {
  const auto& runtime = frame.runtime();
  const auto settings = runtime_bootstrap::current_settings(runtime);
  // Without a settings record the defaults hold: nobody may share blocked files.
  if (!settings || !settings->block_allow_share) {
    lines.add_encoded(protocol_text::render_blocked_share_note_text(lines.locale(), lines.utf8(), false));
  }
  if (!settings || !settings->block_allow_share_admins) {
    lines.add_encoded(protocol_text::render_blocked_share_note_text(lines.locale(), lines.utf8(), true));
  }
  std::map<session_registry::SessionId, std::uint64_t> blocked;
  if (runtime.share_runtime) {
    auto read = [share_runtime = runtime.share_runtime] { return shares::read_blocked_counts(share_runtime->repository()); };
    auto counts = co_await rt::run_blocking(std::move(read));
    if (counts) blocked = std::move(*counts);
  }
  std::uint64_t rows = 0;
  if (runtime.session_registry && !blocked.empty()) {
    auto sessions = runtime.session_registry->collect_network_sessions();
    if (sessions) {
      for (const auto& session : *sessions) {
        const auto found = blocked.find(session.share_key.id);
        if (found == blocked.end() || found->second == 0) continue;
        const std::string level_name =
            login_handlers::handler_level_name(frame.execution().handlers, session.identity.level);
        lines.add_encoded(protocol_text::render_blocked_share_row_text(
            lines.locale(), lines.utf8(), level_name, session.identity.display_name,
            session_address_text(session.identity), found->second));
        ++rows;
      }
    }
  }
  lines.add_encoded(protocol_text::render_items_listed_text(lines.locale(), lines.utf8(), rows));
  co_return lines.take();
}

ExecutionAnswer answer_registered_list(ExecutionFrame frame, ChannelLines lines) {
  const auto& runtime = frame.runtime();
  std::vector<std::pair<std::string, std::uint8_t>> accounts;
  if (runtime.login_auth) {
    auto listing = login_auth::list_registered_accounts(*runtime.login_auth);
    auto listed = co_await std::move(listing);
    if (listed) accounts = std::move(*listed);
  }
  const std::string own_name = runtime_bootstrap::own_server_name(runtime);
  for (const auto& [name, level] : accounts) {
    std::string line = name + std::string(10, ' ') + "\t";
    line += level < kEnglishLevelNames.size() ? kEnglishLevelNames[level] : std::string_view();
    auto online = user_lookup::resolve_local_or_remote_user(frame.execution().handlers.lookup, name);
    if (online && *online) {
      line += "    \t\t";
      if (std::holds_alternative<session_registry::LocalTarget>((*online)->terminal)) {
        line += own_name;
      } else if (runtime.remote_users) {
        const auto& remote = std::get<user_lookup::RemoteTerminal>((*online)->terminal).user;
        auto server = runtime.remote_users->find_remote_server_by_id(remote.server_id);
        if (server && *server) line += (*server)->name;
      }
    }
    lines.add(line);
  }
  lines.add(".");
  co_return lines.take();
}

ExecutionAnswer answer_passmail(ExecutionFrame frame, ChannelLines lines, std::string_view text,
                                std::string actor) {
  const std::string name =
      command_replies::trimmed_text(command_replies::decode_optional_client_text(chat_arguments(text), lines.utf8()))
          .value_or(std::string());
  if (name.empty()) {
    lines.add_encoded(protocol_text::render_admin_passmail_syntax_text(lines.locale(), lines.utf8()));
    co_return lines.take();
  }
  bool sent = false;
  if (const auto& login_auth = frame.runtime().login_auth) {
    login_auth::PasswordRecoveryRequest request{.user_name = name, .actor = std::move(actor), .audit = nullptr};
    auto recovering = login_auth::request_password_recovery(*login_auth, frame.slot, std::move(request));
    auto outcome = co_await std::move(recovering);
    sent = outcome && *outcome == login_auth::RecoveryOutcome::Issued;
  }
  lines.add_encoded(protocol_text::render_admin_passmail_result_text(lines.locale(), lines.utf8(), sent, name));
  co_return lines.take();
}

// Message 822 (cycle, a server) or 821 (redirect, a server and a port) to every user on the
// server, the sender included.
FramesAnswer answer_cycle_or_redirect(const ExecutionFrame& frame, ChannelLines lines, std::string_view text,
                                      bool cycle) {
  const std::string_view arguments = chat_arguments(text);
  const std::size_t words =
      command_replies::count_optional_words(command_replies::decode_optional_client_text(arguments, lines.utf8()))
          .value_or(0);
  if (words < (cycle ? 1U : 2U)) {
    lines.add_encoded(protocol_text::render_admin_cycle_or_redirect_syntax_text(lines.locale(), lines.utf8(), cycle));
    return lines.take();
  }
  const auto& runtime = frame.runtime();
  if (!runtime.session_registry) return FrameList{};
  auto recipients = runtime.session_registry->collect_network_sessions();
  if (!recipients) return FrameList{};
  const std::uint16_t type = cycle ? protocol::kCycleUserType : protocol::kRedirectUserType;
  auto encoded = protocol::encode_frame_bytes(type, arguments, static_cast<std::size_t>(runtime.frame_limit));
  if (!encoded) return FrameList{};
  const auto counts = session_registry::fan_out_frame(*recipients, *encoded);
  if (counts.enqueued != counts.attempted) {
    write_execution_line(frame, std::string(kRedirectDegradedLine) + std::to_string(counts.attempted) +
                                    " enqueued=" + std::to_string(counts.enqueued));
  }
  return FrameList{};
}

}  // namespace

ExecutionAnswer answer_admin_chat_command(ExecutionFrame frame, SessionCommand command,
                                          session_registry::SessionSnapshot sender, ChatCommandText typed) {
  const command_replies::OptionalWord word = command_replies::admin_subcommand_word(typed.text);
  const std::string verb = word.value_or("help");
  const std::uint8_t level = sender.identity.level;
  const auto open = [&](std::uint8_t required) {
    return open_channel_answer(frame, command, typed.channel, level, required);
  };
  if (command_replies::keep_redirect_or_cycle_word(word)) {
    auto lines = open(kEliteLevel);
    if (!lines) co_return std::move(lines.error());
    co_return answer_cycle_or_redirect(frame, std::move(*lines), typed.text, verb == "cycle");
  }
  if (command_replies::is_debug_word(word)) {
    auto lines = open(kModeratorLevel);
    if (!lines) co_return std::move(lines.error());
    auto answering = answer_debug(frame, std::move(*lines), sender);
    co_return co_await std::move(answering);
  }
  if (verb == "blocked") {
    auto lines = open(kAdminLevel);
    if (!lines) co_return std::move(lines.error());
    auto answering = answer_blocked(frame, std::move(*lines));
    co_return co_await std::move(answering);
  }
  if (command_replies::is_help_word(word)) {
    auto lines = open(kModeratorLevel);
    if (!lines) co_return std::move(lines.error());
    lines->add_all(server_motd::render_admin_help_lines(server_motd::kAdminHelpRows, lines->locale(), level));
    co_return lines->take();
  }
  if (command_replies::is_reglist_word(word)) {
    auto lines = open(kAdminLevel);
    if (!lines) co_return std::move(lines.error());
    auto answering = answer_registered_list(frame, std::move(*lines));
    co_return co_await std::move(answering);
  }
  if (command_replies::is_ip_word(word)) {
    auto lines = open(kModeratorLevel);
    if (!lines) co_return std::move(lines.error());
    co_return answer_ip(frame, std::move(*lines), typed.text);
  }
  if (auto translated = operator_notices::parse_admin_chat_command(typed.text)) {
    auto running = run_chat_sub_verb(frame, std::move(command), std::move(typed.channel), typed.text,
                                     std::move(*translated), true, level);
    co_return co_await std::move(running);
  }
  if (command_replies::is_passmail_word(word)) {
    auto lines = open(kModeratorLevel);
    if (!lines) co_return std::move(lines.error());
    auto answering = answer_passmail(frame, std::move(*lines), typed.text, sender.identity.display_name);
    co_return co_await std::move(answering);
  }
  // A word of the family that no answer takes gives the empty list.
  if (!command_replies::keep_unknown_admin_subcommand(word)) co_return FrameList{};
  auto lines = open(kModeratorLevel);
  if (!lines) co_return std::move(lines.error());
  co_return unknown_sub_verb_answer(std::move(*lines), verb, protocol_text::UnknownCommandKind::Admin);
}

}  // namespace korvane::command_execution::server_admin
