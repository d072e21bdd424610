#include "commands/user_services/transfer_state/transfer_state_query.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "frame.hpp"
#include "message_types.hpp"
#include "name_key.hpp"
#include "wire_text.hpp"

namespace korvane::user_services {
namespace {

constexpr std::uint8_t kTransferStateModeratorLevel = 2;

// The not-online 404, the nickname cut at a character boundary to fit; none when `suppress`.
std::expected<std::vector<protocol::Bytes>, TransferStateQueryError> transfer_state_not_online(
    const TransferStateQueryContext& context, std::string_view nickname, bool utf8, bool suppress) {
  if (suppress) return std::vector<protocol::Bytes>{};
  auto payload = protocol::encode_fields_with_truncated_body(context.not_online_prefix, context.not_online_suffix,
                                                             nickname, utf8, context.frame_limit);
  if (!payload) return std::unexpected(TransferStateQueryError::Encoding);
  auto frame = protocol::encode_frame_bytes(protocol::kErrorMessageType, payload->view(), context.frame_limit);
  if (!frame) return std::unexpected(TransferStateQueryError::Encoding);
  return std::vector<protocol::Bytes>{std::move(*frame)};
}

// The figures of the user named `name`, when shown to the requester; none for an unknown user.
std::expected<std::optional<std::string>, TransferStateQueryError> find_transfer_state_figures(
    const TransferStateQueryContext& context, std::string_view name, std::uint8_t requester_level) {
  const bool sees_cloaked = requester_level >= kTransferStateModeratorLevel;
  auto view = context.registry->presence_view_of_user(encoding::lowercase_chars(name));
  if (!view) return std::unexpected(TransferStateQueryError::LockPoisoned);
  if (*view) {
    if ((*view)->cloaked && !sees_cloaked) return std::nullopt;
    return transfer_state_figures(**view);
  }
  if (context.remote_users == nullptr) return std::nullopt;
  auto remote = context.remote_users->find_remote_user(name);
  if (!remote) return std::unexpected(TransferStateQueryError::LockPoisoned);
  if (!*remote) return std::nullopt;
  if (((*remote)->mode_flags & remote_user_directory::kCloakedModeFlag) != 0 && !sees_cloaked) return std::nullopt;
  return transfer_state_figures(**remote);
}

}  // namespace

std::string_view transfer_state_query_error_text(TransferStateQueryError error) {
  switch (error) {
    case TransferStateQueryError::LockPoisoned: return "a user lookup lock is poisoned";
    case TransferStateQueryError::Encoding: return "the transfer state reply cannot be encoded";
  }
  return "unknown transfer state query error";
}

std::string transfer_state_figures(const session_registry::PresenceView& view) {
  return fmt::format("{} {} {} {}", view.downloads_in_progress, view.uploads_in_progress,
                     view.reported_limit_a.value_or(-1), view.reported_limit_b.value_or(-1));
}

std::string transfer_state_figures(const remote_user_directory::RemoteUser& user) {
  // The link's transfer-values message stores its four figures as update values 4, 3, 5 and 6.
  const auto& values = user.update_values;
  return fmt::format("{} {} {} {}", values[3], values[2], values[4], values[5]);
}

std::expected<protocol::Bytes, TransferStateQueryError> build_transfer_state_reply(std::string_view nickname,
                                                                                   std::string_view figures,
                                                                                   bool utf8,
                                                                                   std::size_t frame_limit) {
  auto name = protocol::encode_wire_text(nickname, utf8);
  if (!name) return std::unexpected(TransferStateQueryError::Encoding);
  std::string payload(name->view());
  payload += ' ';
  payload += figures;
  auto frame = protocol::encode_frame_bytes(kTransferStateQueryType, payload, frame_limit);
  if (!frame) return std::unexpected(TransferStateQueryError::Encoding);
  return std::move(*frame);
}

std::expected<std::vector<protocol::Bytes>, TransferStateQueryError> answer_transfer_state_query(
    const TransferStateQueryContext& context, std::string_view nickname, bool utf8, bool suppress,
    std::uint8_t requester_level) {
  auto name = protocol::decode_wire_text(nickname, utf8);
  if (!name || context.registry == nullptr) return transfer_state_not_online(context, nickname, utf8, suppress);
  auto figures = find_transfer_state_figures(context, *name, requester_level);
  if (!figures) return std::unexpected(figures.error());
  if (!*figures) return transfer_state_not_online(context, nickname, utf8, suppress);
  auto reply = build_transfer_state_reply(*name, **figures, utf8, context.frame_limit);
  if (!reply) return std::unexpected(reply.error());
  return std::vector<protocol::Bytes>{std::move(*reply)};
}

}  // namespace korvane::user_services
