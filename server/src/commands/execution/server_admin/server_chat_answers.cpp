// ">server" typed in a channel: the reports answered in the channel (ts, lag, help, ping,
// pingall, list, stats, version, reconnectors) and the unknown-server-command line. No link
// service runs here, so every link report shows this server alone (or nothing); a sub-verb that
// stands for another client message (link, delink, alias, ...) is not answered here.

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/runtime/periodic_tasks/statistics_push.hpp"
#include "commands/execution/server_admin/admin_replies.hpp"
#include "commands/execution/channels/chat_words.hpp"
#include "commands/execution/server_admin/chat_answers.hpp"
#include "commands/execution/server_admin/server_administration.hpp"
#include "commands/live_settings/live_settings.hpp"
#include "commands/motd/command_help_lines.hpp"
#include "commands/operator_notices/chat_commands.hpp"
#include "commands/replies/execution_replies.hpp"
#include "commands/user_lookup/nickname_resolution.hpp"
#include "commands/user_lookup/terminal_delivery.hpp"
#include "links/persistence/linked_server_admin.hpp"
#include "message_types.hpp"
#include "protocol/text/catalog.hpp"
#include "protocol/text/renderers/server_link_renderers.hpp"
#include "protocol/text/renderers/server_stats_renderers.hpp"
#include "rt/runtime/blocking.hpp"
#include "settings/documents/version_banner.hpp"
#include "shares/runtime/share_runtime.hpp"
#include "state/session_registry/delivery/delivery.hpp"
#include "state/session_registry/operations/wildcard_match.hpp"
#include "state/session_registry/session_registry.hpp"
#include "wire_text.hpp"

namespace korvane::command_execution::server_admin {
namespace {

namespace periodic = runtime_bootstrap::periodic_tasks;

std::string own_server_name(const ExecutionFrame& frame) { return runtime_bootstrap::own_server_name(frame.runtime()); }

// "ts": this server's line; a server without links is always up.
FramesAnswer answer_status(const ExecutionFrame& frame, ChannelLines lines) {
  lines.add(own_server_name(frame) + "    yes");
  return lines.take();
}

// "version": the banner alone while no linked server is known.
FramesAnswer answer_version(ChannelLines lines) {
  lines.add(open_nap_settings::format_version_banner());
  return lines.take();
}

// "lag": one line per link, none here, then ".".
FramesAnswer answer_lag(ChannelLines lines) {
  lines.add(".");
  return lines.take();
}

FramesAnswer answer_reconnectors(const ExecutionFrame& frame, ChannelLines lines) {
  lines.add("DB_Reconnect:");
  if (const auto& window = frame.execution().handlers.reconnect_window) {
    for (const auto& address : login::snapshot_window_addresses(*window)) lines.add("  " + address.text());
  }
  lines.add(".");
  return lines.take();
}

// The words after the sub-verb, split at spaces, empty words dropped.
std::vector<std::string> ping_patterns(std::string_view text, bool utf8) {
  std::vector<std::string> words;
  const auto decoded = protocol::decode_wire_text(chat_arguments(text), utf8);
  if (!decoded) return words;
  std::string_view rest = *decoded;
  while (!rest.empty()) {
    const std::size_t blank = rest.find(' ');
    const std::string_view word = rest.substr(0, blank);
    if (!word.empty()) words.emplace_back(word);
    if (blank == std::string_view::npos) break;
    rest.remove_prefix(blank + 1);
  }
  return words;
}

// Milliseconds since the start as 32 bits, never 0.
std::uint32_t ping_token(const ExecutionFrame& frame) {
  const auto elapsed = std::chrono::steady_clock::now() - frame.runtime().created_at;
  const auto token = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  return token == 0 ? 1 : token;
}

// Message 751 "<sender> pingall <channel> <token>" to the console user, when it can be found.
rt::Awaitable<void> ping_console_user(const ExecutionFrame& frame, std::string sender, std::string channel,
                                      std::uint32_t token) {
  const auto& lookup = frame.execution().handlers.lookup;
  if (!lookup.console_nick || sender.empty()) co_return;
  const std::string console = live_settings::read_console_nick(*lookup.console_nick);
  if (console.empty()) co_return;
  auto target = user_lookup::resolve_user_with_server(lookup, console);
  if (!target || !*target) co_return;
  const bool utf8 = (*target)->text_flag == 1;
  const auto encoded_sender = protocol::encode_client_text_owned(sender, utf8);
  const auto encoded_channel = protocol::encode_client_text_owned(channel, utf8);
  if (!encoded_sender || !encoded_channel) co_return;
  protocol::WireMessage message{
      protocol::kUserPingType,
      protocol::Bytes::joined({*encoded_sender, " pingall ", *encoded_channel, " ", std::to_string(token)})};
  // Named: the delivery runs after this statement, so it must not borrow a temporary.
  const auto delivery = lookup.delivery();
  auto delivering = session_registry::deliver_to_user(delivery, user_lookup::delivery_target_of((*target)->terminal),
                                                      std::move(message));
  co_await std::move(delivering);
}

ExecutionAnswer answer_ping(ExecutionFrame frame, ChannelLines lines, std::string_view text, std::string sender,
                            std::string channel, bool all) {
  const auto patterns = ping_patterns(text, lines.utf8());
  if (!all && patterns.empty()) {
    lines.add_encoded(protocol_text::render_server_ping_syntax_text(lines.locale(), lines.utf8()));
    co_return lines.take();
  }
  const std::uint32_t token = ping_token(frame);
  const std::string name = own_server_name(frame);
  const std::string alias = runtime_bootstrap::server_alias(frame.runtime());
  const bool this_server = all || std::ranges::any_of(patterns, [&](const std::string& pattern) {
                             return session_registry::wildcard_match(name, pattern) || session_registry::wildcard_match(alias, pattern);
                           });
  std::vector<std::string> pinged;
  if (this_server) {
    auto pinging = ping_console_user(frame, std::move(sender), std::move(channel), token);
    co_await std::move(pinging);
    pinged.push_back(name);
  }
  // No link service: no linked server to ping.
  for (const std::string& server : pinged) {
    lines.add_encoded(protocol_text::render_server_ping_sent_text(lines.locale(), lines.utf8(), server));
  }
  co_return lines.take();
}

// "list": the configured links, host-name order; never a credential column.
ExecutionAnswer answer_list(ExecutionFrame frame, ChannelLines lines) {
  const auto& database = frame.runtime().database;
  if (!database) co_return FrameList{};
  auto read = [database = *database] {
    return server_link_persistence::list_all_linked_servers(
        server_link_persistence::LinkedServerRepository{database, nullptr});
  };
  auto rows = co_await rt::run_blocking(std::move(read));
  if (!rows) co_return FrameList{};
  for (const auto& row : *rows) {
    const auto mode = row.auth_mode == server_link_persistence::LinkAuthMode::Password ? protocol_text::Key::SRV_PASSWORD
                                                                                       : protocol_text::Key::SRV_RESOLVE;
    std::string line = row.hostname + ":" + std::to_string(row.port) + std::string(11, ' ') + "\t";
    line += protocol_text::lookup_protocol_text(mode, lines.locale());
    line += std::string(7, ' ') + "\t" + row.comment;
    lines.add(line);
  }
  co_return lines.take();
}

std::uint64_t total_of(const observability::ActivityCounters* activity, observability::Activity which) {
  return activity ? (*activity)[which].total.load(std::memory_order_relaxed) : 0;
}

std::uint64_t last_minute_of(const observability::ActivityCounters* activity, observability::Activity which) {
  return activity ? (*activity)[which].last_minute.load(std::memory_order_relaxed) : 0;
}

// The syntax line of a link command typed without a server: an argument text without any byte
// above 32 names none.
std::optional<protocol_text::ServerCommandSyntax> missing_server_syntax(const operator_notices::ChatCommand& parsed) {
  if (std::ranges::any_of(parsed.payload, [](char c) { return static_cast<unsigned char>(c) > 32; })) return std::nullopt;
  switch (parsed.type) {
    case protocol::kServerConnectType: return protocol_text::ServerCommandSyntax::Connect;
    case protocol::kServerDisconnectType: return protocol_text::ServerCommandSyntax::Disconnect;
    case protocol::kServerRemoveType: return protocol_text::ServerCommandSyntax::Remove;
    default: return std::nullopt;
  }
}

}  // namespace

rt::Awaitable<protocol_text::ServerStatsReport> gather_server_stats_for_chat(ExecutionFrame frame) {
  const auto& runtime = frame.runtime();
  protocol_text::ServerStatsReport report;
  report.server_name = own_server_name(frame);
  report.version = open_nap_settings::format_version_banner();
  const auto up = std::chrono::steady_clock::now() - runtime.created_at;
  report.uptime_seconds =
      static_cast<std::uint64_t>(std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(up).count()));
  periodic::ServerStatsSnapshot snapshot;
  if (runtime.session_registry) {
    const periodic::StatisticsPushSources sources = periodic::statistics_sources_of(runtime);
    auto reading = periodic::compute_server_stats(sources);
    snapshot = co_await std::move(reading);
  }
  report.local = {snapshot.local_users, snapshot.user_capacity, snapshot.local_files, snapshot.local_bytes};
  report.network = {snapshot.total_users, snapshot.total_user_capacity, snapshot.total_files, snapshot.total_bytes};
  if (const auto& administration = frame.execution().administration) {
    auto& peaks = administration->peaks;
    report.peak_local_users = raise_peak(peaks.local_users, report.local.users);
    report.peak_network_users = raise_peak(peaks.network_users, report.network.users);
    report.peak_local_files = raise_peak(peaks.local_files, report.local.files);
    report.peak_network_files = raise_peak(peaks.network_files, report.network.files);
    report.peak_local_bytes = raise_peak(peaks.local_bytes, report.local.bytes);
    report.peak_network_bytes = raise_peak(peaks.network_bytes, report.network.bytes);
  } else {
    report.peak_local_users = report.local.users;
    report.peak_network_users = report.network.users;
    report.peak_local_files = report.local.files;
    report.peak_network_files = report.network.files;
    report.peak_local_bytes = report.local.bytes;
    report.peak_network_bytes = report.network.bytes;
  }
  using observability::Activity;
  const observability::ActivityCounters* activity = runtime.activity.get();
  report.connections = total_of(activity, Activity::Logins);
  report.transfers = total_of(activity, Activity::Transfers);
  report.searches = total_of(activity, Activity::Searches);
  report.browses = total_of(activity, Activity::Browses);
  report.bytes_in = total_of(activity, Activity::ReceivedBytes);
  report.bytes_out = total_of(activity, Activity::TransmittedBytes);
  report.last_minute_bytes_in = last_minute_of(activity, Activity::ReceivedBytes);
  report.last_minute_bytes_out = last_minute_of(activity, Activity::TransmittedBytes);
  if (runtime.session_registry) {
    if (auto sessions = runtime.session_registry->indexed_session_count()) report.sockets = *sessions;
  }
  report.servers = 0;  // no link service: no link entries
  co_return report;
}

ExecutionAnswer answer_server_chat_command(ExecutionFrame frame, SessionCommand command,
                                           session_registry::SessionSnapshot sender, ChatCommandText typed) {
  const command_replies::OptionalWord word = command_replies::server_subcommand_word(typed.text);
  const std::string verb = word.value_or("help");
  const std::uint8_t level = sender.identity.level;
  const auto open = [&](std::uint8_t required) {
    return open_channel_answer(frame, command, typed.channel, level, required);
  };
  if (command_replies::keep_selected_server_subcommand(word)) {
    const std::uint8_t required = verb == "ts" ? kAdminLevel : verb == "list" ? kEliteLevel : kModeratorLevel;
    auto lines = open(required);
    if (!lines) co_return std::move(lines.error());
    if (verb == "ts") co_return answer_status(frame, std::move(*lines));
    if (verb == "list") {
      auto answering = answer_list(frame, std::move(*lines));
      co_return co_await std::move(answering);
    }
    if (verb == "help") {
      lines->add_all(server_motd::render_admin_help_lines(server_motd::kServerHelpRows, lines->locale(), level));
      co_return lines->take();
    }
    if (verb == "lag") co_return answer_lag(std::move(*lines));
    if (verb == "version") co_return answer_version(std::move(*lines));
    if (verb == "reconnectors") co_return answer_reconnectors(frame, std::move(*lines));
    if (verb == "stats") {
      auto gathering = gather_server_stats_for_chat(frame);
      auto report = co_await std::move(gathering);
      lines->add_all(protocol_text::render_server_stats_lines(report, lines->locale()));
      co_return lines->take();
    }
    std::string channel = protocol::decode_wire_text(typed.channel, command.utf8).value_or(std::string());
    std::string sender_name = sender.identity.display_name;
    auto answering = answer_ping(frame, std::move(*lines), typed.text, std::move(sender_name), std::move(channel),
                                 verb == "pingall");
    co_return co_await std::move(answering);
  }
  if (auto translated = operator_notices::parse_server_chat_command(typed.text)) {
    if (const auto syntax = missing_server_syntax(*translated)) {
      auto lines = open(kModeratorLevel);
      if (!lines) co_return std::move(lines.error());
      lines->add_encoded(protocol_text::render_server_command_syntax_text(lines->locale(), lines->utf8(), *syntax));
      co_return lines->take();
    }
    auto running = run_chat_sub_verb(frame, std::move(command), std::move(typed.channel), typed.text,
                                     std::move(*translated), false, level);
    co_return co_await std::move(running);
  }
  // A word of the family that no answer takes gives the empty list.
  if (!command_replies::keep_unknown_server_subcommand(word)) co_return FrameList{};
  auto lines = open(kModeratorLevel);
  if (!lines) co_return std::move(lines.error());
  co_return unknown_sub_verb_answer(std::move(*lines), verb, protocol_text::UnknownCommandKind::Server);
}

}  // namespace korvane::command_execution::server_admin
