#pragma once
// The link messages that carry bans and registered accounts: the user removal 8014 with the
// ban row 8021 built beside it, the ban list row 8024 and the account row 8026 in their full
// (SlavaNap24, Korvane) and compact (SlavaNap23, FaceNap) forms, and the account update 8020
// with its korvane-ext1 tail. Pure codecs; credentials are secrets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "links/transport/link_text_codec.hpp"
#include "secret.hpp"
#include "wire_message.hpp"

namespace korvane::server_link_transport {

// A ban target's two patterns; none stands for any.
struct LinkBanTarget {
  std::optional<std::string> user;
  std::optional<std::string> address;
  friend bool operator==(const LinkBanTarget&, const LinkBanTarget&) = default;
};
LinkBanTarget parse_link_ban_target(std::string_view text);

struct LinkBanRecord {  // 8024
  std::string admin;
  std::string using_value;  // empty in the compact form
  std::string reason;
  LinkBanTarget target;
  std::int64_t banned_at = 0;
  std::int64_t expires_at = 0;
  std::int64_t last_attempt = 0;
  std::int64_t tries = 0;
};

struct LinkAccountRecord {  // 8026 and 8020
  std::optional<std::int32_t> points;
  std::int64_t level = 1;
  std::string name;
  protocol::SecretBytes credential;
  std::string created_by;
  std::string last_set_by;
  std::uint64_t downloads = 0;
  std::uint64_t uploads = 0;
  std::int32_t last_ipv4 = 0;
  std::int64_t last_seen = 0;
  std::uint64_t state_bits = 0;
  std::int64_t created = 0;
  // The two flag bytes a decoder sets: both 1 after the full form; 1 and 0 after the compact
  // form and after 8020.
  std::uint8_t from_link = 1;
  std::uint8_t full_form = 1;
};

// A missing pattern is written "*".
struct RemoteBanFields {
  LinkBanTarget target;
  std::string admin;
  std::int64_t banned_at = 0;
  std::int64_t expires_at = 0;
  std::string reason;
};
// The ban alone (8021), as a linked server stores it: "<user>!<address> <admin> <banned at>
// <expires at> <reason>".
[[nodiscard]] std::optional<protocol::WireMessage> encode_ban_row(const RemoteBanFields& ban, bool utf8);
// The removal of the banned user (8014) with the ban (8021).
[[nodiscard]] std::optional<std::pair<protocol::WireMessage, protocol::WireMessage>> encode_remote_ban(
    std::string_view user_name, const RemoteBanFields& ban, bool utf8);
[[nodiscard]] std::optional<std::string> decode_user_removal(const protocol::WireMessage& message, LinkTextMode mode);

[[nodiscard]] std::optional<LinkBanRecord> decode_ban_row_full(const protocol::WireMessage& message, LinkTextMode mode);
[[nodiscard]] std::optional<LinkBanRecord> decode_ban_row_compact(const protocol::WireMessage& message,
                                                                  LinkTextMode mode);
[[nodiscard]] std::optional<LinkAccountRecord> decode_account_row_full(const protocol::WireMessage& message,
                                                                       LinkTextMode mode, LinkDialect dialect);
[[nodiscard]] std::optional<LinkAccountRecord> decode_account_row_compact(const protocol::WireMessage& message,
                                                                          LinkTextMode mode, LinkDialect dialect);

// 8020 carries its credential bytes as they are stored.
[[nodiscard]] std::optional<protocol::WireMessage> encode_account_update(const LinkAccountRecord& account);
enum class AccountNoticeKind : std::uint8_t { Password, Other };
// With the marker, and for a password notice the checked address (or "-" without one).
[[nodiscard]] std::optional<protocol::WireMessage> encode_account_update_ext1(
    const LinkAccountRecord& account, AccountNoticeKind notice, const std::optional<std::string>& email);
[[nodiscard]] std::optional<LinkAccountRecord> decode_account_update(const protocol::WireMessage& message,
                                                                     LinkTextMode mode, LinkDialect dialect);

struct Ext1Absent {};
struct Ext1MarkerOnly {};
struct Ext1Cleared {};
struct Ext1Invalid {};
struct Ext1Email {
  std::string address;
};
using AccountUpdateExt1 = std::variant<Ext1Absent, Ext1MarkerOnly, Ext1Cleared, Ext1Email, Ext1Invalid>;
AccountUpdateExt1 decode_account_update_ext1(const protocol::WireMessage& message, LinkTextMode mode);

}  // namespace korvane::server_link_transport
