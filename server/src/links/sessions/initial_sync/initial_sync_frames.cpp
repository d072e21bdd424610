#include "links/sessions/initial_sync/initial_sync_frames.hpp"

#include <algorithm>
#include <span>

#include <openssl/crypto.h>

#include "cp932.hpp"
#include "links/transport/link_user_records.hpp"
#include "message_types.hpp"
#include "name_key.hpp"
#include "storage/bans/ban_target_address.hpp"

namespace korvane::server_link {
namespace {

namespace transport = server_link_transport;
using transport::LinkDialect;
using transport::LinkMessageBuilder;

constexpr std::uint8_t kIpv4PrefixBits = 32;
constexpr std::uint8_t kIpv6PrefixBits = 128;
constexpr std::uint8_t kMostFlagByte = 0xFF;

bool is_full_form(LinkDialect dialect) { return dialect == LinkDialect::SlavaNap24 || dialect == LinkDialect::Korvane; }

std::optional<protocol::Bytes> frame_of(const protocol::WireMessage& message, const SyncFrameShape& shape) {
  auto bytes = transport::encode_link_message_for_peer(message, shape.own_link_id, shape.max_payload, shape.big_endian);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<protocol::Bytes> direct_frame_of(const protocol::WireMessage& message, const SyncFrameShape& shape) {
  auto bytes = transport::encode_link_frame_bytes(message, shape.max_payload, shape.big_endian);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<protocol::SecretBytes> finish_row(transport::LinkFrameBuilder builder, const SyncFrameShape& shape) {
  auto frame = std::move(builder).finish(shape.max_payload);
  if (!frame) return std::nullopt;
  return protocol::SecretBytes::take_from(*frame);
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

bool is_wildcard_address(std::string_view address) {
  return address == "*.*.*.*" || address == "*.*.*" || address == "*.*";
}

std::optional<protocol::WireMessage> channel_role_message(std::uint16_t type, std::string_view channel,
                                                          std::string_view member, std::int32_t own_link_id) {
  LinkMessageBuilder builder(transport::kLinkTextCp932);
  transport::append_link_text_arg(builder, channel);
  transport::append_link_text_arg(builder, member);
  transport::append_link_i32_arg(builder, own_link_id);
  transport::append_link_u8_arg(builder, 1);
  transport::append_link_u8_arg(builder, 1);
  return std::move(builder).finish(type);
}

}  // namespace

std::optional<transport::LinkCredential> account_link_credential(const accounts::LinkSyncAccount& account,
                                                                  const transport::LinkCredentialUser& user,
                                                                  const security::ApplicationKey* key) {
  const transport::LinkCredentialAccount sealed{.sealed_password = account.password_ciphertext,
                                                .credential_encoding = account.slavanap_encoded ? std::uint8_t{1}
                                                                                                : std::uint8_t{0},
                                                .state_word = account.state_bits};
  auto credential = transport::build_link_credential(user, &sealed, key);
  if (!credential) return std::nullopt;
  return std::move(*credential);
}

std::optional<protocol::Bytes> sync_message_frame(const std::optional<protocol::WireMessage>& message,
                                                  const SyncFrameShape& shape) {
  if (!message) return std::nullopt;
  return frame_of(*message, shape);
}

std::optional<protocol::Bytes> sync_list_start_frame(std::uint16_t type, const SyncFrameShape& shape) {
  return frame_of(protocol::WireMessage{.type = type}, shape);
}

std::optional<std::pair<protocol::Bytes, protocol::Bytes>> server_pair_frames(const ServerAnnouncement& announcement,
                                                                              const SyncFrameShape& shape) {
  auto announced = sync_message_frame(transport::encode_server_announcement(announcement, transport::kLinkTextCp932), shape);
  auto alias = server_alias_frame(announcement.host, announcement.alias, announcement.alias_flag != 0, shape);
  if (!announced || !alias) return std::nullopt;
  return std::pair{std::move(*announced), std::move(*alias)};
}

std::optional<protocol::Bytes> server_alias_frame(std::string_view server_name, std::string_view alias,
                                                  bool alias_flag, const SyncFrameShape& shape) {
  return sync_message_frame(transport::encode_server_alias(server_name, alias, alias_flag, transport::kLinkTextCp932),
                            shape);
}

bool has_valid_ban_address(std::string_view address) {
  std::string_view text = trim(address);
  if (const auto bang = text.find('!'); bang != std::string_view::npos) text = trim(text.substr(bang + 1));
  const auto slash = text.find('/');
  const auto parsed = bans::parse_ip_address(text.substr(0, slash));
  if (!parsed) return false;
  if (slash == std::string_view::npos) return true;
  const auto prefix = bans::parse_prefix_length(text.substr(slash + 1), false);
  const unsigned most = parsed->family == bans::IpAddress::Family::V4 ? kIpv4PrefixBits : kIpv6PrefixBits;
  return prefix && *prefix <= most;
}

std::string link_ban_target(const bans::BanSyncRow& ban) {
  std::string target = ban.username ? *ban.username : "*";
  target.push_back('!');
  if (!ban.ip_address || is_wildcard_address(*ban.ip_address)) {
    target.push_back('*');
  } else {
    target.append(*ban.ip_address);
  }
  return target;
}

std::optional<protocol::Bytes> ban_row_frame(const bans::BanSyncRow& ban, const SyncFrameShape& shape) {
  LinkMessageBuilder builder(transport::kLinkTextCp932);
  transport::append_link_text_arg(builder, link_ban_target(ban));
  transport::append_link_text_arg(builder, ban.admin.value_or(""));
  transport::append_link_i64_arg(builder, ban.banned_at.value_or(0));
  transport::append_link_i64_arg(builder, ban.expires_at.value_or(0));
  if (is_full_form(shape.dialect)) {
    transport::append_link_i64_arg(builder, ban.last_attempt);
    transport::append_link_text_arg(builder, ban.using_value);
    transport::append_link_i64_arg(builder, ban.tries);
    transport::append_link_text_arg(builder, ban.reason);
  } else if (!ban.reason.empty()) {
    // The compact form ends with the reason as it is, unquoted.
    const auto reason = encoding::encode_cp932_text(ban.reason);
    if (!reason) return std::nullopt;
    builder.buffer().push_back(' ');
    builder.buffer().append(*reason);
  }
  return sync_message_frame(std::move(builder).finish(protocol::kLinkBanListRowType), shape);
}

std::optional<protocol::Bytes> block_rule_frame(std::string_view rule, const SyncFrameShape& shape) {
  // The whole payload is the rule, unquoted: the receiving side takes it as one text, so quotes
  // around a rule holding a blank would become part of the rule there.
  const auto text = encoding::encode_cp932_text(rule);
  if (!text) return std::nullopt;
  LinkMessageBuilder builder(transport::kLinkTextCp932);
  builder.buffer().append(*text);
  return sync_message_frame(std::move(builder).finish(kLinkBlockRuleType), shape);
}

AccountsById index_accounts_by_id(std::span<const accounts::LinkSyncAccount> accounts) {
  AccountsById index;
  for (const auto& account : accounts) index.try_emplace(account.id, &account);
  return index;
}

std::expected<protocol::SecretBytes, UserRowError> local_user_row(const SyncLocalUser& user,
                                                                 const LocalRowContext& context,
                                                                 const SyncFrameShape& shape) {
  transport::LinkUserFields fields = user.record;
  fields.balance = 0;
  std::optional<transport::LinkCredential> credential;
  if (user.registered) {
    const transport::LinkCredentialUser account_user{
        .level = user.record.level, .registered = true, .state_word = user.record.state_word};
    if (context.accounts == nullptr) return std::unexpected(UserRowError::Unsynchronizable);
    const auto found = context.accounts->find(user.account_id);
    if (found == context.accounts->end()) return std::unexpected(UserRowError::Unsynchronizable);
    credential = account_link_credential(*found->second, account_user, context.credential_key);
    if (!credential) return std::unexpected(UserRowError::Unsynchronizable);
    if (context.point_balances != nullptr) {
      if (const auto balance = context.point_balances->find(user.account_id); balance != context.point_balances->end()) {
        fields.balance = balance->second;
      }
    }
  } else {
    credential = transport::LinkCredential{user.link_credential, std::nullopt, user.record.state_word};
  }
  fields.link_id = shape.own_link_id;
  fields.account_state_word = credential->account_state_word;
  fields.state_word = credential->user_state_word;
  fields.ipv6.reset();
  if (shape.dialect == LinkDialect::Korvane && context.addresses != nullptr) {
    const auto address = context.addresses->find(encoding::lowercase_chars(fields.name));
    if (address != context.addresses->end()) fields.ipv6 = address->second;
  }
  transport::LinkFrameBuilder builder(protocol::kLinkUserRecordType, shape.big_endian, transport::kLinkTextCp932);
  transport::write_user_record_frame(builder, fields, credential->credential, shape.dialect);
  auto row = finish_row(std::move(builder), shape);
  if (!row) return std::unexpected(UserRowError::Unbuildable);
  return std::move(*row);
}

std::int64_t forwarded_user_balance(const SyncRemoteUser& user, const FoldedAccountIndex& accounts,
                                    const LocalRowContext& context) {
  if (user.balance) return *user.balance;
  const auto found = accounts.find(encoding::lowercase_chars(user.record.name));
  if (found == accounts.end()) return 0;
  const accounts::LinkSyncAccount& account = *found->second;
  const auto credential = account_link_credential(account, transport::LinkCredentialUser{.registered = true},
                                                  context.credential_key);
  if (!credential) return 0;
  const auto derived = credential->credential.expose().view();
  const auto arrived = user.credential.expose().view();
  if (derived.size() != arrived.size() || CRYPTO_memcmp(derived.data(), arrived.data(), derived.size()) != 0) return 0;
  if (context.point_balances == nullptr) return 0;
  const auto balance = context.point_balances->find(account.id);
  return balance == context.point_balances->end() ? 0 : balance->second;
}

std::optional<protocol::SecretBytes> remote_user_row(const SyncRemoteUser& user, std::int64_t balance,
                                                     const SyncFrameShape& shape) {
  transport::LinkUserFields fields = user.record;
  fields.link_id = user.origin_link_id;
  // The row's flag argument is written back as it arrived.
  fields.flag_byte = static_cast<std::uint8_t>(std::min<std::uint64_t>(user.flag_bits >> 1, kMostFlagByte));
  fields.account_state_word = user.flag_bits & 1;
  fields.balance = balance;
  fields.ipv6 = user.address;
  transport::LinkFrameBuilder builder(protocol::kLinkUserRecordType, shape.big_endian, transport::kLinkTextCp932);
  transport::write_user_record_frame(builder, fields, user.credential, shape.dialect);
  return finish_row(std::move(builder), shape);
}

std::optional<protocol::Bytes> channel_definition_frame(const OutgoingSyncChannel& channel, bool accepted,
                                                        const SyncFrameShape& shape) {
  auto message = transport::encode_channel_definition(
      transport::ChannelDefinitionMessage{.name = channel.name,
                                          .accepted = accepted,
                                          .topic = channel.topic,
                                          .member_limit = channel.member_limit,
                                          .level = channel.level,
                                          .modes = channel.modes,
                                          .extension = channel.extension},
      shape.dialect);
  if (!message) return std::nullopt;
  return direct_frame_of(*message, shape);
}

std::optional<std::vector<protocol::Bytes>> channel_member_frames(std::string_view channel,
                                                                  const SyncMemberEntry& member,
                                                                  const SyncFrameShape& shape) {
  const std::string_view name = shape.dialect == LinkDialect::Korvane ? member.korvane_name : member.name;
  std::vector<protocol::Bytes> frames;
  LinkMessageBuilder join(transport::kLinkTextCp932);
  transport::append_link_text_arg(join, name);
  transport::append_link_text_arg(join, channel);
  auto joined = sync_message_frame(std::move(join).finish(protocol::kChannelJoinType), shape);
  if (!joined) return std::nullopt;
  frames.push_back(std::move(*joined));
  if (member.state >= 2 || (!member.op && !member.voice)) return frames;
  const std::uint16_t type = member.op ? protocol::kLinkChannelMemberType : protocol::kLinkVoiceStateType;
  auto role = sync_message_frame(channel_role_message(type, channel, name, shape.own_link_id), shape);
  if (!role) return std::nullopt;
  frames.push_back(std::move(*role));
  return frames;
}

std::optional<protocol::Bytes> statistics_frame(const InitialSyncStatistics& statistics, const SyncFrameShape& shape) {
  LinkMessageBuilder builder(transport::kLinkTextCp932);
  transport::append_link_i32_arg(builder, statistics.users);
  transport::append_link_i64_arg(builder, statistics.files);
  transport::append_link_i64_arg(builder, statistics.bytes);
  transport::append_link_i32_arg(builder, statistics.session_limit);
  return sync_message_frame(std::move(builder).finish(protocol::kServerStatsType), shape);
}

std::optional<protocol::Bytes> linked_server_statistics_frame(const LinkedServerStatsView& statistics,
                                                              const SyncFrameShape& shape) {
  LinkMessageBuilder builder(transport::kLinkTextCp932);
  transport::append_link_i32_arg(builder, statistics.users);
  transport::append_link_i32_arg(builder, statistics.files);
  transport::append_link_u64_arg(builder, statistics.size);
  transport::append_link_i32_arg(builder, statistics.user_limit);
  if (statistics.hub) transport::append_link_u8_arg(builder, *statistics.hub ? 1 : 0);
  auto message = std::move(builder).finish(protocol::kServerStatsType);
  if (!message) return std::nullopt;
  auto bytes =
      transport::encode_link_message_for_peer(*message, statistics.server_id, shape.max_payload, shape.big_endian);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace korvane::server_link
