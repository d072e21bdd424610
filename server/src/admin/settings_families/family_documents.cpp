#include "admin/settings_families/family_documents.hpp"

#include "base/json/record_reader.hpp"

namespace korvane::admin_settings_families {

using json::field;

namespace {
constexpr std::array<std::string_view, 2> kUnregisteredLevelWords = {"user", "leech"};
}  // namespace

std::span<const std::string_view> variant_names(UnregisteredLevel) { return kUnregisteredLevelWords; }

std::string_view unregistered_level_word(std::uint64_t level) { return level == 0 ? "leech" : "user"; }

const json::RecordSpec& record_spec(const LoginSettingsDocument*) {
  using D = LoginSettingsDocument;
  static constexpr std::array kFields = {
      field<&D::allow_unregistered>("allowUnregistered"),
      field<&D::allow_two_byte_username>("allowTwoByteUsername"),
      field<&D::multi_login_enabled>("multiLoginEnabled"),
      field<&D::unregistered_level>("unregisteredLevel"),
      field<&D::common_password_enabled>("commonPasswordEnabled"),
      field<&D::common_password>("commonPassword"),
  };
  static constexpr json::RecordSpec kSpec{"LoginSettingsDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const BanSettingsDocument*) {
  using D = BanSettingsDocument;
  static constexpr std::array kFields = {
      field<&D::default_ban_timeout_secs>("defaultBanTimeoutSecs"),
  };
  static constexpr json::RecordSpec kSpec{"BanSettingsDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

}  // namespace korvane::admin_settings_families
