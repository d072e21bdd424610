#include "commands/execution/server_admin/linked_server_requests.hpp"

#include <set>
#include <utility>
#include <vector>

#include "cp932.hpp"
#include "messages/message_decoding.hpp"
#include "wire_text.hpp"

namespace korvane::command_execution::server_admin {

namespace {

constexpr std::uint16_t kRemoteVariableRequest = 8033;
constexpr std::uint16_t kServerPing = 750;

// The text in CP932, as the links carry it; none when it has no CP932 form.
std::optional<std::string> link_text(std::string text, bool utf8) {
  if (!utf8) return text;
  if (!protocol::decode_wire_text(text, true)) return std::nullopt;
  auto encoded = encoding::encode_cp932_text(text);
  if (!encoded) return std::nullopt;
  return std::move(*encoded);
}

bool relayed(const link_services::LinkRelayResult& result) { return result && !result->routed_send_failed; }

}  // namespace

std::shared_ptr<link_services::LinkRuntimeService> link_control(const ExecutionFrame& frame) {
  return link_services::upgrade_link_service(frame.execution().link_control.get());
}

std::optional<link_services::LinkRecipient> find_linked_server(const std::vector<link_services::LinkedServerRow>& rows,
                                                               std::string_view name) {
  if (name.empty()) return std::nullopt;
  for (const auto& row : rows) {
    const auto& server = row.server;
    const bool named = protocol::equals_ascii_case_insensitive(server.host, name) ||
                       (!server.server_name.empty() && protocol::equals_ascii_case_insensitive(server.server_name, name)) ||
                       (!server.alias.empty() && protocol::equals_ascii_case_insensitive(server.alias, name));
    if (named) return link_services::LinkRecipient{server.link_id, row.generation};
  }
  return std::nullopt;
}

rt::Awaitable<bool> relay_server_ping(std::shared_ptr<link_services::LinkRuntimeService> links, std::string server,
                                      std::string nick, protocol::Bytes payload, bool utf8) {
  if (!links) co_return false;
  const std::vector<link_services::LinkedServerRow> rows = co_await links->linked_server_rows();
  const auto target = find_linked_server(rows, server);
  if (!target) co_return false;
  std::vector<link_services::LinkRecipient> recipients{*target};
  const std::size_t converted = utf8 ? payload.size() : 0;
  const link_services::LinkRelayResult result = co_await links->relay_transcoded_message(
      kServerPing, std::move(nick), std::move(payload), utf8, converted, std::move(recipients), false);
  co_return relayed(result);
}

rt::Awaitable<bool> RemoteVariableHook::send_to_server(std::string server, std::string requester, std::string text,
                                                       bool utf8) const {
  if (!links_) co_return false;
  const std::vector<link_services::LinkedServerRow> rows = co_await links_->linked_server_rows();
  const auto target = find_linked_server(rows, server);
  std::optional<std::string> carried = link_text(std::move(text), utf8);
  if (!target || !carried) co_return false;
  std::vector<link_services::LinkRecipient> recipients{*target};
  const link_services::LinkRelayResult result = co_await links_->relay_text_message(
      kRemoteVariableRequest, std::move(requester), std::move(*carried), std::move(recipients), false);
  co_return relayed(result);
}

rt::Awaitable<void> RemoteVariableHook::send_to_all(std::string requester, std::string text, bool utf8) const {
  if (!links_) co_return;
  std::optional<std::string> carried = link_text(std::move(text), utf8);
  if (!carried) co_return;
  const std::vector<link_services::LinkedServerRow> rows = co_await links_->linked_server_rows();
  // Each server by its own route: a flooded request would stop at the first servers it reaches,
  // which answer it without passing it on.
  std::set<std::int32_t> sent;
  for (const auto& row : rows) {
    if (!sent.insert(row.server.link_id).second) continue;
    std::vector<link_services::LinkRecipient> recipients{link_services::LinkRecipient{row.server.link_id, row.generation}};
    std::string first = requester;
    std::string second = *carried;
    (void)co_await links_->relay_text_message(kRemoteVariableRequest, std::move(first), std::move(second),
                                              std::move(recipients), false);
  }
}

std::optional<RemoteVariableHook> remote_variable_hook(const ExecutionFrame& frame) {
  auto links = link_control(frame);
  if (!links) return std::nullopt;
  return RemoteVariableHook(std::move(links));
}

}  // namespace korvane::command_execution::server_admin
