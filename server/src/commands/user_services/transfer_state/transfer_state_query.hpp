#pragma once
// The answer to message 8113, another user's transfer state: the nickname as the requester sent
// it and four figures (downloads and uploads in progress and the two limits the user's client
// reported; -1 for a limit that is not known), looked up among this server's sessions first and
// then among the users of linked servers. A cloaked user counts as unknown to a requester below
// Moderator. An unknown user is answered with the not-online 404, or nothing when the requester
// hides errors. Blocks only on the registries' locks.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "message_types.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "state/session_registry/session_registry.hpp"
#include "state/session_registry/snapshots.hpp"

namespace korvane::user_services {

inline constexpr std::uint16_t kTransferStateQueryType = protocol::kTransferStateQueryType;

struct TransferStateQueryContext {
  const session_registry::SessionRegistry* registry = nullptr;
  // None while no link service runs: only local users are found.
  const remote_user_directory::RemoteUserDirectory* remote_users = nullptr;
  std::size_t frame_limit = 0;
  // The not-online reply: these texts around the nickname as sent.
  std::string not_online_prefix;
  std::string not_online_suffix;
};

enum class TransferStateQueryError : std::uint8_t {
  LockPoisoned,  // the session registry or the remote-user directory
  Encoding,      // the reply does not encode or does not fit the frame limit
};
std::string_view transfer_state_query_error_text(TransferStateQueryError error);

// The four figures of the reply, separated by single spaces.
std::string transfer_state_figures(const session_registry::PresenceView& view);
std::string transfer_state_figures(const remote_user_directory::RemoteUser& user);

// 8113: the nickname in the requester's encoding, a space and the figures.
[[nodiscard]] std::expected<protocol::Bytes, TransferStateQueryError> build_transfer_state_reply(
    std::string_view nickname, std::string_view figures, bool utf8, std::size_t frame_limit);

// The frames answering one 8113 (none or one). `suppress`: the requester hides errors, so an
// unknown user is answered with nothing.
[[nodiscard]] std::expected<std::vector<protocol::Bytes>, TransferStateQueryError> answer_transfer_state_query(
    const TransferStateQueryContext& context, std::string_view nickname, bool utf8, bool suppress,
    std::uint8_t requester_level);

}  // namespace korvane::user_services
