#include "admin/operations/request_documents/import_records.hpp"

#include <array>

namespace korvane::admin {

using json::field;

std::span<const std::string_view> variant_names(ImportTarget) {
  static constexpr std::array<std::string_view, 5> kWords = {"settings", "users", "bans", "channels", "links"};
  return kWords;
}

const json::RecordSpec& record_spec(const ChannelToCreate*) {
  using C = ChannelToCreate;
  static constexpr std::array kFields = {
      field<&C::name>("name"),
      field<&C::topic>("topic"),
      field<&C::member_limit>("memberLimit"),
      field<&C::level>("level"),
  };
  static constexpr json::RecordSpec kSpec{"ChannelToCreate", json::UnknownKeys::refuse, kFields,
                                          json::KeyOrder::sorted};
  return kSpec;
}

std::expected<std::string, json::WriteError> write_channels_to_create(const std::vector<ChannelToCreate>& channels) {
  json::Writer writer;
  json::Codec<std::vector<ChannelToCreate>>::write(writer, channels);
  return writer.finish();
}

}  // namespace korvane::admin
