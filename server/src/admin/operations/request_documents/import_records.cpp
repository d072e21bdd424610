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

const json::RecordSpec& record_spec(const ScanRequest*) {
  static constexpr std::array kFields = {field<&ScanRequest::folder>("folder")};
  static constexpr json::RecordSpec kSpec{"ScanRequest", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const PreviewRequest*) {
  using P = PreviewRequest;
  static constexpr std::array kFields = {
      field<&P::folder>("folder"),
      field<&P::targets>("targets"),
      field<&P::channels>("channels", json::Presence::optional_may_be_left_off, json::WriteRule::omit_when_absent),
  };
  static constexpr json::RecordSpec kSpec{"PreviewRequest", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const ApplyRequest*) {
  static constexpr std::array kFields = {
      field<&ApplyRequest::folder>("folder"),
      field<&ApplyRequest::preview_id>("previewId"),
  };
  static constexpr json::RecordSpec kSpec{"ApplyRequest", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

std::expected<std::string, json::WriteError> write_channels_to_create(const std::vector<ChannelToCreate>& channels) {
  json::Writer writer;
  json::Codec<std::vector<ChannelToCreate>>::write(writer, channels);
  return writer.finish();
}

}  // namespace korvane::admin
