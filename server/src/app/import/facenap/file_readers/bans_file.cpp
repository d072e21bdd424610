#include "app/import/facenap/file_readers/bans_file.hpp"

#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "app/import/facenap/crlf_lines.hpp"
#include "app/import/facenap/facenap_fields.hpp"
#include "arguments.hpp"
#include "ascii_case.hpp"
#include "cp932.hpp"

namespace korvane::facenap {
namespace {

using BanKind = FaceNapBanLineErrorKind;

// The last second that ban time text can hold: 9999-12-31T23:59:59Z.
constexpr std::int64_t kLastStorableTime = 253402300799;
constexpr std::string_view kAnyBanPattern = "*";

std::string any_if_empty(std::string pattern) { return pattern.empty() ? std::string(kAnyBanPattern) : pattern; }

std::string normal_address_pattern(std::string pattern) {
  if (pattern.empty() || pattern == "*.*" || pattern == "*.*.*" || pattern == "*.*.*.*") return std::string(kAnyBanPattern);
  return pattern;
}

class BanLine {
 public:
  BanLine(std::string_view text, std::uint64_t line) : line_(line) {
    for (const auto& span : protocol::split_arguments(text)) fields_.push_back(text.substr(span.start, span.size()));
  }

  std::size_t count() const { return fields_.size(); }
  std::uint64_t line() const { return line_; }

  // Field `position` (from 1) decoded from CP932.
  std::expected<std::string, FaceNapBanLineError> text(std::size_t position) const {
    auto decoded = encoding::decode_cp932_text(fields_[position - 1]);
    if (!decoded) return std::unexpected(FaceNapBanLineError{BanKind::NotCp932, line_});
    return std::move(*decoded);
  }

  std::expected<std::int64_t, FaceNapBanLineError> number(std::size_t position, BanNumberField field) const {
    const auto value = parse_plain_decimal(fields_[position - 1]);
    if (!value) return std::unexpected(FaceNapBanLineError{BanKind::NotANumber, line_, 0, field});
    return static_cast<std::int64_t>(*value);
  }

 private:
  std::uint64_t line_;
  std::vector<std::string_view> fields_;
};

std::expected<FaceNapBanRecord, FaceNapBanLineError> read_ban(const BanLine& fields) {
  FaceNapBanRecord ban;
  ban.line = fields.line();
  auto name = fields.text(1);
  if (!name) return std::unexpected(name.error());
  auto address = fields.text(2);
  if (!address) return std::unexpected(address.error());
  auto admin = fields.text(3);
  if (!admin) return std::unexpected(admin.error());
  const auto banned_at = fields.number(4, BanNumberField::BannedAt);
  if (!banned_at) return std::unexpected(banned_at.error());
  ban.banned_at = *banned_at;
  ban.last_attempt = *banned_at;
  if (fields.count() == 5) {
    auto reason = fields.text(5);
    if (!reason) return std::unexpected(reason.error());
    ban.reason = std::move(*reason);
  } else {
    const auto expires_at = fields.number(5, BanNumberField::ExpiresAt);
    if (!expires_at) return std::unexpected(expires_at.error());
    ban.expires_at = *expires_at;
    auto reason = fields.text(6);
    if (!reason) return std::unexpected(reason.error());
    ban.reason = std::move(*reason);
    if (fields.count() >= 7) {
      const auto last_attempt = fields.number(7, BanNumberField::LastAttempt);
      if (!last_attempt) return std::unexpected(last_attempt.error());
      ban.last_attempt = *last_attempt;
    }
    if (fields.count() >= 8) {
      auto using_value = fields.text(8);
      if (!using_value) return std::unexpected(using_value.error());
      ban.using_value = std::move(*using_value);
    }
    if (fields.count() == 9) {
      const auto tries = fields.number(9, BanNumberField::Tries);
      if (!tries) return std::unexpected(tries.error());
      ban.tries = *tries;
    }
  }
  ban.name = any_if_empty(encoding::ascii_lowercase(*name));
  ban.address = normal_address_pattern(encoding::ascii_lowercase(*address));
  if (ban.name == kAnyBanPattern && ban.address == kAnyBanPattern) {
    return std::unexpected(FaceNapBanLineError{BanKind::EveryoneBanned, ban.line});
  }
  ban.admin = admin->empty() ? "?" : std::move(*admin);
  if (ban.reason.empty()) ban.reason = "n/a";
  // The numbers are never negative here; the two times must also fit ban time text.
  if (ban.banned_at > kLastStorableTime || (ban.expires_at != 0 && ban.expires_at > kLastStorableTime)) {
    return std::unexpected(FaceNapBanLineError{BanKind::Unstorable, ban.line});
  }
  return ban;
}

std::optional<BanKind> line_fault_kind(LineFault fault) {
  switch (fault) {
    case LineFault::None: return std::nullopt;
    case LineFault::BareLineFeed: return BanKind::BareLineFeed;
    case LineFault::StrayCarriageReturn: return BanKind::StrayCarriageReturn;
    case LineFault::NulCharacter: return BanKind::NulCharacter;
  }
  return std::nullopt;
}

}  // namespace

std::string_view ban_number_field_name(BanNumberField field) {
  switch (field) {
    case BanNumberField::BannedAt: return "banned-at";
    case BanNumberField::ExpiresAt: return "expires-at";
    case BanNumberField::LastAttempt: return "last-attempt";
    case BanNumberField::Tries: return "tries";
  }
  return "banned-at";
}

std::string display_facenap_ban_line_error(const FaceNapBanLineError& error) {
  switch (error.kind) {
    case BanKind::BareLineFeed: return "has a line feed without a carriage return";
    case BanKind::StrayCarriageReturn: return "has a stray carriage return";
    case BanKind::NulCharacter: return "has a NUL character";
    case BanKind::NotCp932: return "is not valid CP932";
    case BanKind::FieldCount: return fmt::format("has {} fields (5 to 9 are read)", error.found);
    case BanKind::NotANumber: return fmt::format("has a {} that is not a number", ban_number_field_name(error.field));
    case BanKind::Unstorable: return "has a time that cannot be stored";
    case BanKind::EveryoneBanned: return "bans every name and every address";
  }
  return {};
}

std::string_view ban_line_reason_id(FaceNapBanLineErrorKind kind) {
  switch (kind) {
    case BanKind::BareLineFeed: return "bare-lf";
    case BanKind::StrayCarriageReturn: return "stray-cr";
    case BanKind::NulCharacter: return "nul";
    case BanKind::NotCp932: return "not-cp932";
    case BanKind::FieldCount: return "field-count";
    case BanKind::NotANumber: return "invalid-number";
    case BanKind::Unstorable: return "unstorable";
    case BanKind::EveryoneBanned: return "everyone-banned";
  }
  return "not-cp932";
}

std::expected<FaceNapBansFile, FaceNapBanLineError> parse_facenap_bans(std::string_view bytes, std::int64_t now) {
  FaceNapBansFile result;
  // Name and address pattern of every imported ban, joined by a NUL (no line holds one).
  std::unordered_set<std::string> imported;
  CrlfLines lines(bytes);
  while (const auto line = lines.next()) {
    if (const auto fault = line_fault_kind(line->fault)) {
      return std::unexpected(FaceNapBanLineError{*fault, line->number});
    }
    const std::string_view text = trim_control_bytes(line->text);
    if (text.empty() || text.front() == '#') continue;
    const BanLine fields(text, line->number);
    if (fields.count() < 5 || fields.count() > 9) {
      return std::unexpected(FaceNapBanLineError{BanKind::FieldCount, line->number, fields.count()});
    }
    auto ban = read_ban(fields);
    if (!ban) return std::unexpected(ban.error());
    if (ban->expires_at > 0 && ban->expires_at < now) {
      result.expired_lines.push_back(ban->line);
      continue;
    }
    if (!imported.insert(ban->name + '\0' + ban->address).second) {
      result.duplicate_lines.push_back(ban->line);
      continue;
    }
    result.bans.push_back(std::move(*ban));
  }
  return result;
}

}  // namespace korvane::facenap
