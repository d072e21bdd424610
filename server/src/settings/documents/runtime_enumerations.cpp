#include "settings/documents/runtime_enumerations.hpp"

#include <array>

namespace korvane::open_nap_settings {

std::span<const std::string_view> variant_names(ProtocolLocale) {
  static constexpr std::array<std::string_view, 2> kWords = {"ja-JP", "en"};
  return kWords;
}

std::span<const std::string_view> variant_names(TransferRequestBlockUnit) {
  static constexpr std::array<std::string_view, 3> kWords = {"minutes", "hours", "days"};
  return kWords;
}

std::span<const std::string_view> variant_names(TransferRequestBlockMethod) {
  static constexpr std::array<std::string_view, 3> kWords = {"block", "leech", "ban"};
  return kWords;
}

std::span<const std::string_view> variant_names(MinShareCombination) {
  static constexpr std::array<std::string_view, 2> kWords = {"or", "and"};
  return kWords;
}

std::span<const std::string_view> variant_names(ForceEnterLevel) {
  static constexpr std::array<std::string_view, 5> kWords = {"leech", "user", "moderator",
                                                             "admin", "elite"};
  return kWords;
}

std::span<const std::string_view> variant_names(ClientBlockMatchMode) {
  static constexpr std::array<std::string_view, 3> kWords = {"exact", "prefix", "contains"};
  return kWords;
}

const json::RecordSpec& record_spec(const CommonPasswordRequired*) {
  static constexpr std::array kFields = {
      json::field<&CommonPasswordRequired::password_hash>("password_hash"),
  };
  static constexpr json::RecordSpec kSpec{"variant CommonEntrancePasswordDocument::Required",
                                          json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::TaggedUnionSpec& tagged_union_spec(const CommonEntrancePasswordDocument*) {
  static constexpr std::array<std::string_view, 2> kWords = {"disabled", "required"};
  static constexpr json::TaggedUnionSpec kSpec{"CommonEntrancePasswordDocument", "mode", kWords};
  return kSpec;
}

}  // namespace korvane::open_nap_settings
