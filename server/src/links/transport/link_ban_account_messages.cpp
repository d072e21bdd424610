#include "links/transport/link_ban_account_messages.hpp"

#include <vector>

#include "arguments.hpp"
#include "links/transport/link_field_readers.hpp"
#include "message_types.hpp"
#include "state/session_registry/operations/text_checks.hpp"
#include "wire_text.hpp"

namespace korvane::server_link_transport {
namespace {

constexpr std::size_t kBanRowFullArguments = 8;
constexpr std::size_t kBanRowCompactArguments = 4;
constexpr std::size_t kAccountRowFullArguments = 11;
constexpr std::size_t kAccountRowCompactArguments = 8;
constexpr std::size_t kAccountUpdateArguments = 8;
constexpr std::size_t kFullPointsArgument = 11;
constexpr std::size_t kCompactPointsArgument = 8;
constexpr std::int64_t kUnknownLastSeen = 946702800;  // 2000-01-01T05:00:00Z
constexpr std::uint64_t kCompactStateBits = 0x0F;
constexpr std::string_view kAnyPattern = "*";
constexpr std::string_view kClearedEmail = "-";

std::optional<std::string> pattern(std::string_view part) {
  if (part == kAnyPattern) return std::nullopt;
  return std::string(part);
}

// A 32-bit literal as an unsigned count: a negative one gives 0, an invalid one the fallback.
std::uint64_t count_literal(std::string_view text, std::uint64_t fallback) {
  const auto value = protocol::parse_integer_literal(text);
  if (!value) return fallback;
  if (text.starts_with('-') && *value != 0) return 0;
  return *value;
}

// Arguments 0 to 7 common to 8026 and 8020 (8020 reads last_seen with another fallback).
LinkAccountRecord read_account_base(std::vector<std::string>& a, std::int64_t last_seen_fallback) {
  LinkAccountRecord record;
  record.name = a[0];
  record.credential = protocol::SecretBytes::take_from(a[1]);
  record.level = parse_link_level(a[2]);
  record.downloads = count_literal(a[3], 0);
  record.uploads = count_literal(a[4], 0);
  record.last_ipv4 = parse_lenient_i32(a[5]);
  record.last_seen = static_cast<std::int64_t>(count_literal(a[6], static_cast<std::uint64_t>(last_seen_fallback)));
  record.state_bits = count_literal(a[7], 0);
  return record;
}

LinkBanRecord read_ban_head(const std::vector<std::string>& a) {
  LinkBanRecord record;
  record.target = parse_link_ban_target(a[0]);
  record.admin = a[1];
  record.banned_at = parse_lenient_i64(a[2]);
  record.expires_at = parse_lenient_i64(a[3]);
  return record;
}

void write_account_base(LinkMessageBuilder& builder, const LinkAccountRecord& account) {
  append_link_text_arg(builder, account.name);
  append_link_raw_arg(builder, account.credential.expose().view());
  append_link_i64_arg(builder, account.level);
  append_link_u64_arg(builder, account.downloads);
  append_link_u64_arg(builder, account.uploads);
  append_link_u64_arg(builder, static_cast<std::uint32_t>(account.last_ipv4));
  append_link_u64_arg(builder, static_cast<std::uint64_t>(account.last_seen));
  append_link_u64_arg(builder, account.state_bits);
}

}  // namespace

LinkBanTarget parse_link_ban_target(std::string_view text) {
  std::string_view user;
  std::string_view address;
  if (const auto bang = text.find('!'); bang != std::string_view::npos) {
    user = text.substr(0, bang);
    address = text.substr(bang + 1);
    if (user.empty()) user = kAnyPattern;
  } else if (text.find('.') != std::string_view::npos) {
    user = kAnyPattern;
    address = text;
  } else {
    user = text.empty() ? kAnyPattern : text;
    address = kAnyPattern;
  }
  if (address.empty() || address == "*.*" || address == "*.*.*" || address == "*.*.*.*") address = kAnyPattern;
  return LinkBanTarget{pattern(user), pattern(address)};
}

std::optional<protocol::WireMessage> encode_ban_row(const RemoteBanFields& ban, bool utf8) {
  LinkMessageBuilder text(kLinkTextUtf8);
  std::string& row = text.buffer();
  row.append(ban.target.user.value_or(std::string(kAnyPattern)));
  row.push_back('!');
  row.append(ban.target.address.value_or(std::string(kAnyPattern)));
  append_link_text_arg(text, ban.admin);
  append_link_i64_arg(text, ban.banned_at);
  append_link_i64_arg(text, ban.expires_at);
  row.push_back(' ');
  row.append(ban.reason);
  auto encoded = protocol::encode_wire_text(row, utf8);
  if (!encoded) return std::nullopt;
  return protocol::WireMessage{protocol::kLinkBanRowType, std::move(*encoded)};
}

std::optional<std::pair<protocol::WireMessage, protocol::WireMessage>> encode_remote_ban(std::string_view user_name,
                                                                                        const RemoteBanFields& ban,
                                                                                        bool utf8) {
  auto removal = protocol::encode_wire_text(user_name, utf8);
  if (!removal) return std::nullopt;
  auto row = encode_ban_row(ban, utf8);
  if (!row) return std::nullopt;
  return std::pair{protocol::WireMessage{protocol::kLinkRemoteBanType, std::move(*removal)}, std::move(*row)};
}

std::optional<std::string> decode_user_removal(const protocol::WireMessage& message, LinkTextMode mode) {
  if (message.type != protocol::kLinkRemoteBanType) return std::nullopt;
  auto arguments = split_link_arguments(message.payload.view(), mode);
  if (!arguments || arguments->size() != 1) return std::nullopt;
  return std::move(arguments->front());
}

std::optional<LinkBanRecord> decode_ban_row_full(const protocol::WireMessage& message, LinkTextMode mode) {
  if (message.type != protocol::kLinkBanListRowType) return std::nullopt;
  auto arguments = split_link_arguments(message.payload.view(), mode);
  if (!arguments || arguments->size() != kBanRowFullArguments) return std::nullopt;
  auto& a = *arguments;
  auto record = read_ban_head(a);
  record.last_attempt = parse_lenient_i64(a[4]);
  record.using_value = std::move(a[5]);
  record.tries = parse_lenient_i64(a[6]);
  record.reason = std::move(a[7]);
  return record;
}

std::optional<LinkBanRecord> decode_ban_row_compact(const protocol::WireMessage& message, LinkTextMode mode) {
  if (message.type != protocol::kLinkBanListRowType) return std::nullopt;
  const std::string_view payload = message.payload.view();
  const auto arguments = split_link_arguments(payload, mode);
  if (!arguments || arguments->size() < kBanRowCompactArguments) return std::nullopt;
  auto record = read_ban_head(*arguments);
  if (const auto rest = protocol::find_argument_span(payload, kBanRowCompactArguments)) {
    const auto reason =
        protocol::decode_wire_text(payload.substr(rest->start, rest->size()), mode == kLinkTextUtf8);
    if (!reason) return std::nullopt;
    record.reason = *reason;
  }
  return record;
}

std::optional<LinkAccountRecord> decode_account_row_full(const protocol::WireMessage& message, LinkTextMode mode,
                                                         LinkDialect dialect) {
  if (message.type != protocol::kLinkAccountRowType) return std::nullopt;
  auto arguments = split_link_arguments(message.payload.view(), mode);
  if (!arguments) return std::nullopt;
  auto& a = *arguments;
  if (a.size() < kAccountRowFullArguments) {
    wipe_link_arguments(a);
    return std::nullopt;
  }
  auto record = read_account_base(a, kUnknownLastSeen);
  record.created = static_cast<std::int64_t>(count_literal(a[8], static_cast<std::uint64_t>(kUnknownLastSeen)));
  record.created_by = a[9];
  record.last_set_by = a[10];
  if (dialect == LinkDialect::Korvane) record.points = optional_i32_arg(a, kFullPointsArgument);
  wipe_link_arguments(a);
  return record;
}

std::optional<LinkAccountRecord> decode_account_row_compact(const protocol::WireMessage& message, LinkTextMode mode,
                                                            LinkDialect dialect) {
  if (message.type != protocol::kLinkAccountRowType) return std::nullopt;
  auto arguments = split_link_arguments(message.payload.view(), mode);
  if (!arguments) return std::nullopt;
  auto& a = *arguments;
  if (a.size() < kAccountRowCompactArguments) {
    wipe_link_arguments(a);
    return std::nullopt;
  }
  auto record = read_account_base(a, kUnknownLastSeen);
  record.state_bits &= kCompactStateBits;
  record.full_form = 0;
  if (dialect == LinkDialect::FaceNap) record.points = optional_i32_arg(a, kCompactPointsArgument);
  wipe_link_arguments(a);
  return record;
}

std::optional<protocol::WireMessage> encode_account_update(const LinkAccountRecord& account) {
  LinkMessageBuilder builder(kLinkTextCp932);
  write_account_base(builder, account);
  return std::move(builder).finish(protocol::kLinkAccountUpdateType);
}

std::optional<protocol::WireMessage> encode_account_update_ext1(const LinkAccountRecord& account,
                                                                AccountNoticeKind notice,
                                                                const std::optional<std::string>& email) {
  LinkMessageBuilder builder(kLinkTextCp932);
  write_account_base(builder, account);
  std::string& out = builder.buffer();
  out.push_back(' ');
  out.append(kKorvaneExt1Marker);
  if (notice == AccountNoticeKind::Password) {
    out.push_back(' ');
    if (!email) {
      out.append(kClearedEmail);
    } else {
      const auto checked = session_registry::check_email_address(*email);
      if (!checked) return std::nullopt;
      out.append(*checked);
    }
  }
  return std::move(builder).finish(protocol::kLinkAccountUpdateType);
}

std::optional<LinkAccountRecord> decode_account_update(const protocol::WireMessage& message, LinkTextMode mode,
                                                       LinkDialect dialect) {
  if (message.type != protocol::kLinkAccountUpdateType) return std::nullopt;
  auto arguments = split_link_arguments(message.payload.view(), mode);
  if (!arguments) return std::nullopt;
  auto& a = *arguments;
  if (a.size() < kAccountUpdateArguments) {
    wipe_link_arguments(a);
    return std::nullopt;
  }
  auto record = read_account_base(a, 0);
  if (dialect == LinkDialect::SlavaNap23 || dialect == LinkDialect::FaceNap) record.state_bits &= kCompactStateBits;
  record.full_form = 0;
  wipe_link_arguments(a);
  return record;
}

AccountUpdateExt1 decode_account_update_ext1(const protocol::WireMessage& message, LinkTextMode mode) {
  if (message.type != protocol::kLinkAccountUpdateType) return Ext1Absent{};
  auto arguments = split_link_arguments(message.payload.view(), mode);
  if (!arguments) return Ext1Absent{};
  auto& a = *arguments;
  AccountUpdateExt1 tail = Ext1Absent{};
  if (a.size() > kAccountUpdateArguments && a[kAccountUpdateArguments] == kKorvaneExt1Marker) {
    if (a.size() == kAccountUpdateArguments + 1) {
      tail = Ext1MarkerOnly{};
    } else if (a[kAccountUpdateArguments + 1] == kClearedEmail) {
      tail = Ext1Cleared{};
    } else if (auto address = session_registry::check_email_address(a[kAccountUpdateArguments + 1])) {
      tail = Ext1Email{std::move(*address)};
    } else {
      tail = Ext1Invalid{};
    }
  }
  wipe_link_arguments(a);
  return tail;
}

}  // namespace korvane::server_link_transport
