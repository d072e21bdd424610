#pragma once
// The start of a search or browse asked on behalf of a requester that is not a client session of
// this server, answered from this server's share database by a share worker whose frames come
// out of the returned result channel (capacity 64; it ends when the worker drops its sender).
// The link and guild sides (the link query handle, the search bridge) are not part of this
// server yet, so their branches are absent. Also the browse-end messages (213) for a user of this
// server or of a linked server and three registry lookups used around browses. Any task; the
// launch never waits.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messages/shares/share.hpp"
#include "settings/control/client_protocol_settings.hpp"
#include "settings/control/live_cells.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "state/session_registry/snapshots.hpp"
#include "shares/query/share_query_request.hpp"
#include "shares/query/share_query_worker.hpp"
#include "wire_message.hpp"

namespace korvane::session_registry {
class SessionRegistry;
}  // namespace korvane::session_registry

namespace korvane::login_auth {

// Who asks, for a query from beyond this server.
struct ShareQueryRequest {
  std::uint32_t requester_kind = 1;  // 0 or 1: a user, checked against the browsed user's ignore list
  std::string requester_name;
  std::string secondary_name;
  std::uint16_t requester_port = 0;
  std::optional<std::array<std::uint8_t, 4>> requester_address;
  bool utf8_text = false;
  std::uint8_t request_origin = 2;  // 1: a server-link request; 2: the linked share query
};

// The search or browse request a linked server sent.
struct LinkShareRequest {
  std::uint32_t requester_kind = 1;
  std::string requester_name;
  std::string secondary_name;
  std::uint16_t port = 0;
  std::uint32_t address = 0;  // 0: none; the first address byte highest
};

struct ShareQueryLaunchContext {
  rt::IoContextRef where;
  std::shared_ptr<session_registry::SessionRegistry> registry;
  std::optional<shares::ShareRepository> repository;                        // none: no share database open
  std::shared_ptr<rt::Mutex<open_nap_settings::ShareLimits>> share_limits;  // the pause switch
  std::shared_ptr<open_nap_settings::SearchLimitCell> search_limits;
  std::shared_ptr<shares::ShareWorkerPermits> worker_permits;
  std::size_t max_payload = 0;
  shares::ShareWorkerLine write_line;
};

using ShareResultReceiver = rt::mpsc::Receiver<protocol::Bytes>;

// None: the query could not be started (a search word that fails the keyword split, a registry
// failure, an end-of-browse frame that cannot be built); the caller reports it. A receiver that
// ends with no frame: a search without a usable word, sharing paused for a search or browse, no
// share database.
std::optional<ShareResultReceiver> launch_share_query(const ShareQueryLaunchContext& context, ShareQueryRequest request,
                                                      protocol::WireMessage message, protocol::ShareMessage query);
// For the linked share query: a user requester, no port and address, UTF-8.
std::optional<ShareResultReceiver> launch_share_query_for_requester(const ShareQueryLaunchContext& context,
                                                                    std::string requester_name,
                                                                    std::string secondary_name,
                                                                    protocol::WireMessage message,
                                                                    protocol::ShareMessage query);
// For a request a linked server sent: its kind, names, port and address, CP932.
std::optional<ShareResultReceiver> launch_share_query_from_link(const ShareQueryLaunchContext& context,
                                                                const LinkShareRequest& link,
                                                                protocol::WireMessage message,
                                                                protocol::ShareMessage query);

struct LinkedBrowseTarget {
  enum class Kind : std::uint8_t { Found, Absent, Ignored };
  Kind kind = Kind::Absent;
  std::string display_name;
  std::uint32_t address = 0;
};
enum class LinkedBrowseTargetError : std::uint8_t { Registry };

// The browsed user as a linked requester sees him. A cloaked user is absent: a requester from
// beyond this server has no level that may see him.
[[nodiscard]] std::expected<LinkedBrowseTarget, LinkedBrowseTargetError> linked_browse_target(
    const ShareQueryLaunchContext& context, std::string_view target_name, std::string_view requester_name);

// 213 "name address" in CP932: the display name of a user online here (else the name as given)
// and, for a requester of Moderator level or above, the address (first byte lowest), else 0.
// None when the text has no CP932 form.
std::optional<protocol::WireMessage> browse_end_message_for_local_user(const ShareQueryLaunchContext& context,
                                                                       std::uint8_t requester_level,
                                                                       std::string_view target_name);
std::optional<protocol::WireMessage> browse_end_message_for_remote_user(std::uint8_t requester_level,
                                                                        const remote_user_directory::RemoteUser& user);

// True exactly when the handle's session exists and still carries that handle.
bool session_profile_unchanged(const ShareQueryLaunchContext& context, const session_registry::SessionHandle& handle,
                               const session_registry::SessionProfile& earlier);

// The origin rows of the user's live sessions; empty on a registry failure.
std::vector<session_registry::SessionOriginRow> session_origin_rows_of_name(const ShareQueryLaunchContext& context,
                                                                            std::string_view user_name);

}  // namespace korvane::login_auth
