#pragma once
// What an initial synchronisation tells a peer, as one run holds it: the local and the
// supplementary online users, the users known through other links, the channels with their
// member entries, the bans, registered accounts and filename block rules, this server's own
// name, alias and statistics, and the point balances and addresses some dialects carry. Made
// once per run from the link sync source's snapshot and private to the run.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/security/application_secret.hpp"
#include "links/runtime/link_state.hpp"
#include "links/sync/initial_link_sync_gathering.hpp"
#include "links/transport/link_text_codec.hpp"
#include "links/transport/link_user_records.hpp"
#include "secret.hpp"
#include "storage/accounts/account_records.hpp"
#include "storage/accounts/link_sync/link_sync_state.hpp"
#include "storage/bans/ban_store_lists.hpp"

namespace korvane::server_link {

// A user online on this server (or presented by it). The record holds the name and the values
// of the user record; its link id, balance and address are filled in when it is written. An
// unregistered user's credential comes ready in its link form (the registry encodes the session
// password; the Console has its fixed text); a registered user's comes from its account.
struct SyncLocalUser {
  server_link_transport::LinkUserFields record;
  protocol::SecretBytes link_credential;
  bool registered = false;
  accounts::AccountId account_id{};
};

// A user this server knows through another link, as it arrived from there.
struct SyncRemoteUser {
  server_link_transport::LinkUserFields record;  // name and the values of the user record
  std::uint64_t flag_bits = 0;                   // the record's flag argument as it arrived
  std::optional<std::int64_t> balance;
  std::int32_t origin_link_id = 0;
  LinkGeneration origin_generation = 0;
  protocol::SecretBytes credential;
  std::uint32_t member_state = 0;  // the state its channel entries carry
  std::optional<server_link_transport::Ipv6Bytes> address;
  std::vector<std::string> channels;
};

// One member of a channel as the channel section announces it. A member in state 2 or more is
// announced without its operator or voice.
struct SyncMemberEntry {
  std::uint32_t state = 0;
  std::string korvane_name;  // the name Korvane peers are sent
  std::string name;          // the name other peers are sent
  bool op = false;
  bool voice = false;
};

inline constexpr std::uint64_t kModeratedChannelBit = 4;

struct OutgoingSyncChannel {
  std::string name;
  std::string topic;
  std::vector<SyncMemberEntry> members;
  std::vector<std::string> operators;
  std::vector<std::string> voices;
  std::optional<std::string> extension;
  std::uint16_t member_limit = 0;
  std::int64_t level = 0;
  std::uint64_t modes = 0;
};

struct SupplementaryMembership {
  std::string user;
  std::string channel;
};

// The four values of the statistics message, in its order.
struct InitialSyncStatistics {
  std::int32_t users = 0;
  std::int64_t files = 0;
  std::int64_t bytes = 0;
  std::int32_t session_limit = 0;
};

struct InitialSyncContent {
  std::vector<SyncLocalUser> supplementary_users;
  std::vector<SupplementaryMembership> supplementary_memberships;
  std::shared_ptr<const security::ApplicationKey> credential_key;
  std::vector<bans::BanSyncRow> bans;
  std::vector<accounts::LinkSyncAccount> accounts;
  std::vector<SyncLocalUser> local_users;
  std::vector<SyncRemoteUser> remote_users;
  std::string own_name;
  std::string own_alias;
  bool own_alias_flag = false;
  std::vector<OutgoingSyncChannel> channels;
  std::vector<std::string> filename_blocks;
  InitialSyncStatistics statistics;
  // What the linked servers last reported, in ascending server id.
  std::vector<LinkedServerStatsView> server_statistics;
  std::map<accounts::AccountId, std::int64_t> point_balances;
  // Addresses of local users by their character-folded name (Korvane peers only).
  std::map<std::string, server_link_transport::Ipv6Bytes, std::less<>> addresses;
};

// The session's values in the order the user record carries them; the credential moves out.
SyncLocalUser local_user_of(OnlineSessionView& session);

// A user known through another link, with its origin, channels and the values it arrived with;
// the credential moves out. Its channel entries carry state 0, as a local member's do.
SyncRemoteUser remote_user_of(RemoteUserView& remote);

// The content of a gathered snapshot. Users and channels carry what the snapshot holds of them.

InitialSyncContent initial_sync_content_from(InitialLinkSync gathered);

// Reads the snapshot (and, for the dialects that carry them, the point balances and the online
// addresses) from the source. Blocking: run on the blocking pool. Fails with the source's id.
[[nodiscard]] std::expected<InitialSyncContent, LinkSyncErrorId> load_initial_sync_content(
    std::shared_ptr<LinkSyncSource> source, server_link_transport::LinkDialect dialect);

}  // namespace korvane::server_link
