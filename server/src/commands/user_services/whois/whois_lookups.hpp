#pragma once
// The parts of a whois answer that need the server's state: the status text of a local user
// (cloak, hot-list friend, shared size), the share totals of a user over all his sessions, and
// the answer for a user that only the guild directory knows. Each lookup takes one lock at a
// time and holds none while the answer is built. The status text and the share totals read the
// share database: run them on the blocking pool.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "settings/documents/runtime_sub_records.hpp"
#include "protocol/text/key.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "rt/sync/sync.hpp"
#include "state/session_registry/session_registry.hpp"
#include "shares/repository/share_error.hpp"
#include "shares/repository/share_repository.hpp"

namespace korvane::user_services {

// A user as the guild directory knows him.
struct GuildUser {
  std::uint8_t level = 0;
  std::uint8_t link_type = 0;
  std::uint32_t shared_files = 0;
  std::string client;
  std::uint64_t login_time = 0;  // Unix seconds
  std::string peer_server;       // the name of the guild peer he is on
};

// The guild's presence directory as whois reads it; the guild service provides it while it runs.
class GuildWhoisDirectory {
 public:
  virtual ~GuildWhoisDirectory() = default;
  virtual bool usable() const = 0;
  virtual std::optional<GuildUser> find_guild_user(std::string_view name) const = 0;
};

// What the whois pieces read of the server.
struct WhoisContext {
  std::shared_ptr<session_registry::SessionRegistry> registry;
  std::shared_ptr<remote_user_directory::RemoteUserDirectory> directory;
  std::optional<shares::ShareRepository> shares;           // none: the server runs without share storage
  std::shared_ptr<const GuildWhoisDirectory> guild;        // none: the guild does not run
  std::shared_ptr<rt::Mutex<open_nap_settings::RoleDisplayNames>> level_names;  // none: built-in names
  protocol_text::ProtocolLocale locale = protocol_text::ProtocolLocale::En;
  std::size_t max_payload = 0;
  std::function<void(std::string_view)> write_line;  // diagnostic lines; none: standard error
};

// The display name of a level (the built-in names without a cell; above 5 shows Console's).
std::string whois_level_name(const WhoisContext& context, std::uint8_t level);

// Writes one diagnostic line through the context.
void write_whois_line(const WhoisContext& context, std::string_view line);

struct UserShareTotals {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  friend bool operator==(const UserShareTotals&, const UserShareTotals&) = default;
};

// The committed files and bytes of every session of the user who owns the session, each sum
// saturating; the first error of the share database ends the walk.
[[nodiscard]] std::expected<UserShareTotals, shares::ShareError> sum_user_share_totals(
    const shares::ShareRepository& repository, const session_registry::SessionRegistry& registry,
    const session_registry::SessionHandle& session);

struct WhoisTarget {
  std::string name_key;
  bool cloaked = false;
  session_registry::SessionHandle session;
};

struct WhoisRequester {
  std::string name;
  std::string client;
  std::uint8_t level = 0;
};

// "Active" (with the cloak text when cloaked), " Friend" when a session of the target lists the
// requester in its hot list, then the shared-size line in the form the requester's client
// reads. A failed probe or total leaves its part out and writes its degraded line. Blocking.
std::string build_whois_status(const WhoisContext& context, const WhoisTarget& target,
                               const WhoisRequester& requester);

// The 604 for a user that the linked-server directory does not know and the guild directory
// does; none otherwise (no usable guild, a user of a linked server, a poisoned directory, an
// unknown name, or a frame that cannot be built).
std::optional<protocol::Bytes> build_remote_whois_response(const WhoisContext& context, std::string_view nickname,
                                                           bool utf8, std::string_view name, bool extended,
                                                           std::uint64_t now);

}  // namespace korvane::user_services
