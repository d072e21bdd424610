#pragma once
// The registered accounts an initial synchronisation tells a peer: one 8025 that opens the list
// and one 8026 per account, each inside a broadcast envelope from this server's link id, the
// credential opened from its sealed form and sent in the SlavaNap form, the tail chosen by the
// peer's dialect. Built whole before anything is written, so a failure sends nothing of it.
// Pure (no I/O); the frames carry credentials and are wiped when released.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "base/security/application_secret.hpp"
#include "links/transport/link_text_codec.hpp"
#include "secret.hpp"
#include "storage/accounts/account_records.hpp"
#include "storage/accounts/link_sync/link_sync_state.hpp"

namespace korvane::server_link {

inline constexpr std::uint16_t kLinkAccountListType = 8025;  // opens the account rows; no arguments

struct RegisteredAccountSyncInputs {
  std::span<const accounts::LinkSyncAccount> accounts;  // in store order
  const security::ApplicationKey* application_key = nullptr;
  server_link_transport::LinkDialect dialect = server_link_transport::LinkDialect::SlavaNap24;
  // The balance of each account with a point row; an account without one is sent 0.
  const std::map<accounts::AccountId, std::int64_t>* balances = nullptr;
  std::int32_t own_link_id = 0;
  std::size_t max_payload = 0;
  std::uint64_t byte_budget = 0;
  std::uint64_t running_total = 0;  // bytes the run handed over before this block
  server_link_transport::LinkTextMode text_mode = server_link_transport::kLinkTextCp932;
  bool big_endian = true;
};

struct RegisteredAccountSync {
  protocol::SecretBytes list_frame;            // the 8025
  std::vector<protocol::SecretBytes> account_frames;  // one 8026 per account, in store order
  std::uint64_t running_total = 0;  // the total with every frame of the block added
};

// None when the 8025 or an 8026 cannot be built (a text the link's encoding cannot carry, a
// credential that is not UTF-8, a payload over the limit), an account has no sealed password
// or one that does not open, or the block passes the byte budget; everything built is wiped.
[[nodiscard]] std::optional<RegisteredAccountSync> build_registered_account_sync(
    const RegisteredAccountSyncInputs& inputs);

}  // namespace korvane::server_link
