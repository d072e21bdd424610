#include "admin/operations/request_documents/registered_channel_document.hpp"

#include <array>

#include "base/json/record_reader.hpp"

namespace korvane::admin {

using json::field;
using json::Presence;

std::span<const std::string_view> variant_names(RegisteredChannelLevel) {
  static constexpr std::array<std::string_view, 5> kWords = {"leech", "user", "moderator", "admin",
                                                             "elite"};
  return kWords;
}

const json::RecordSpec& record_spec(const RegisteredChannelDocument*) {
  using D = RegisteredChannelDocument;
  static constexpr std::array kFields = {
      field<&D::name>("name"),
      field<&D::topic>("topic"),
      field<&D::is_private>("private"),
      field<&D::min_level>("minLevel"),
      field<&D::member_limit>("memberLimit", Presence::optional_may_be_left_off),
      field<&D::anonymous>("anonymous", Presence::defaulted),
  };
  static constexpr json::RecordSpec kSpec{"RegisteredChannelDocument", json::UnknownKeys::refuse,
                                          kFields};
  return kSpec;
}

std::expected<RegisteredChannelDocument, json::ReadError> read_registered_channel_document(
    std::string_view body) {
  return json::read_stored<RegisteredChannelDocument>(body);
}

}  // namespace korvane::admin
