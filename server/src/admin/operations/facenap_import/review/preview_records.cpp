#include "admin/operations/facenap_import/review/preview_records.hpp"

#include <array>
#include <charconv>
#include <string_view>

#include "base/json/reader/messages.hpp"
#include "base/json/record_reader.hpp"

namespace korvane::import_review {

using json::field;
using json::KeyOrder;
using json::Presence;
using json::UnknownKeys;
using json::WriteRule;

namespace {
constexpr Presence kOptional = Presence::optional_may_be_left_off;
constexpr WriteRule kOmitAbsent = WriteRule::omit_when_absent;
}  // namespace

const json::RecordSpec& record_spec(const SettingsPreview*) {
  using S = SettingsPreview;
  static constexpr std::array kFields = {
      field<&S::overwritten>("overwritten"),
      field<&S::channels_to_create>("channelsToCreate"),
      field<&S::warnings>("warnings"),
  };
  static constexpr json::RecordSpec kSpec{"SettingsPreview", UnknownKeys::refuse, kFields, KeyOrder::sorted};
  return kSpec;
}

const json::RecordSpec& record_spec(const UserOverwrite*) {
  using U = UserOverwrite;
  static constexpr std::array kFields = {
      field<&U::name>("name"),
      field<&U::new_name>("newName"),
      field<&U::level>("level"),
      field<&U::new_level>("newLevel"),
  };
  static constexpr json::RecordSpec kSpec{"UserOverwrite", UnknownKeys::refuse, kFields, KeyOrder::sorted};
  return kSpec;
}

const json::RecordSpec& record_spec(const NotImportedUser*) {
  using N = NotImportedUser;
  static constexpr std::array kFields = {
      field<&N::line>("line"),
      field<&N::name>("name", Presence::optional),
      field<&N::reason>("reason"),
  };
  static constexpr json::RecordSpec kSpec{"NotImportedUser", UnknownKeys::refuse, kFields, KeyOrder::sorted};
  return kSpec;
}

const json::RecordSpec& record_spec(const UsersPreview*) {
  using U = UsersPreview;
  static constexpr std::array kFields = {
      field<&U::layout>("layout", kOptional, kOmitAbsent),
      field<&U::imported>("imported"),
      field<&U::added>("added"),
      field<&U::overwritten>("overwritten"),
      field<&U::not_imported>("notImported"),
      field<&U::password_reissue>("passwordReissue"),
      field<&U::cleared_leech_activity>("clearedLeechActivity"),
  };
  static constexpr json::RecordSpec kSpec{"UsersPreview", UnknownKeys::refuse, kFields, KeyOrder::sorted};
  return kSpec;
}

const json::RecordSpec& record_spec(const RecordsPreview*) {
  using R = RecordsPreview;
  static constexpr std::array kFields = {
      field<&R::imported>("imported"),
      field<&R::added>("added"),
      field<&R::overwritten>("overwritten"),
      field<&R::skipped>("skipped", kOptional, kOmitAbsent),
  };
  static constexpr json::RecordSpec kSpec{"RecordsPreview", UnknownKeys::refuse, kFields, KeyOrder::sorted};
  return kSpec;
}

const json::RecordSpec& record_spec(const ChannelsPreview*) {
  using C = ChannelsPreview;
  static constexpr std::array kFields = {
      field<&C::layout>("layout", kOptional, kOmitAbsent),
      field<&C::imported>("imported"),
      field<&C::added>("added"),
      field<&C::overwritten>("overwritten"),
      field<&C::unused_motd_files>("unusedMotdFiles"),
  };
  static constexpr json::RecordSpec kSpec{"ChannelsPreview", UnknownKeys::refuse, kFields, KeyOrder::sorted};
  return kSpec;
}

const json::RecordSpec& record_spec(const ImportPreview*) {
  using P = ImportPreview;
  static constexpr std::array kFields = {
      field<&P::targets>("targets"),
      field<&P::restart_required>("restartRequired"),
      field<&P::settings>("settings", kOptional, kOmitAbsent),
      field<&P::users>("users", kOptional, kOmitAbsent),
      field<&P::bans>("bans", kOptional, kOmitAbsent),
      field<&P::channels>("channels", kOptional, kOmitAbsent),
      field<&P::links>("links", kOptional, kOmitAbsent),
  };
  static constexpr json::RecordSpec kSpec{"ImportPreview", UnknownKeys::refuse, kFields, KeyOrder::sorted};
  return kSpec;
}

std::expected<std::string, json::WriteError> write_import_preview(const ImportPreview& preview) {
  return json::write_json(preview);
}

const json::RecordSpec& record_spec(const ConfirmedPreview*) {
  using C = ConfirmedPreview;
  static constexpr std::array kFields = {
      field<&C::settings>("settings"),
      field<&C::users>("users"),
      field<&C::not_imported_users>("notImportedUsers"),
      field<&C::bans>("bans"),
      field<&C::channels>("channels"),
      field<&C::links>("links"),
  };
  static constexpr json::RecordSpec kSpec{"ConfirmedPreview", UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const StagedPassword*) {
  static constexpr std::array kFields = {
      field<&StagedPassword::stored>("stored"),
      field<&StagedPassword::hash>("hash"),
  };
  static constexpr json::RecordSpec kSpec{"StagedPassword", UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const StagedPasswords*) {
  static constexpr std::array kFields = {field<&StagedPasswords::by_line>("by_line")};
  static constexpr json::RecordSpec kSpec{"StagedPasswords", UnknownKeys::refuse, kFields};
  return kSpec;
}

}  // namespace korvane::import_review

namespace korvane::json {

using import_review::ConfirmedUser;
using import_review::StagedPassword;

bool Codec<ConfirmedUser>::read(Source& source, ConfirmedUser& out) {
  const std::string expectation = "a tuple of size 2";
  if (!open_list(source, expectation)) return false;
  for (std::size_t index = 0; index < 2; ++index) {
    bool at_end = false;
    if (!source.next_element(at_end)) return false;
    if (at_end) return source.fail_data(invalid_length(index, expectation));
    source.push_index(index);
    const bool read = index == 0 ? Codec<std::string>::read(source, out.name)
                                 : Codec<std::uint8_t>::read(source, out.level);
    if (!read) return false;
    source.pop_segment();
  }
  return source.close_array();
}

void Codec<ConfirmedUser>::write(Writer& writer, const ConfirmedUser& value) {
  writer.begin_array();
  writer.string(value.name);
  writer.unsigned_int(value.level);
  writer.end_array();
}

bool Codec<std::map<std::uint64_t, StagedPassword>>::read(Source& source,
                                                          std::map<std::uint64_t, StagedPassword>& out) {
  Token token{};
  if (!source.peek(token)) return false;
  if (token != Token::object) return source.fail_invalid_type("a map");
  if (!source.open_object()) return false;
  out.clear();
  std::string key;
  for (;;) {
    bool at_end = false;
    if (!source.next_key(key, at_end)) return false;
    if (at_end) return true;
    source.push_key(key);
    std::uint64_t line = 0;
    const char* end = key.data() + key.size();
    const auto parsed = std::from_chars(key.data(), end, line);
    if (key.empty() || parsed.ec != std::errc() || parsed.ptr != end) {
      return source.fail_data("invalid value: " + found_string(key) + ", expected a users-file line number");
    }
    StagedPassword entry;
    if (!Codec<StagedPassword>::read(source, entry)) return false;
    source.pop_segment();
    if (!out.emplace(line, std::move(entry)).second) return source.fail_data(duplicate_field(key));
  }
}

void Codec<std::map<std::uint64_t, StagedPassword>>::write(Writer& writer,
                                                           const std::map<std::uint64_t, StagedPassword>& value) {
  writer.begin_object();
  for (const auto& [line, entry] : value) {
    writer.key(std::to_string(line));
    Codec<StagedPassword>::write(writer, entry);
  }
  writer.end_object();
}

}  // namespace korvane::json
