#include "admin/operations/request_documents/add_ban_document.hpp"

#include <array>

#include "base/json/record_reader.hpp"

namespace korvane::admin {

using json::field;
using json::Presence;

const json::RecordSpec& record_spec(const AddBanDocument*) {
  using D = AddBanDocument;
  static constexpr std::array kFields = {
      field<&D::username>("username", Presence::optional_may_be_left_off),
      field<&D::ip_address>("ipAddress", Presence::optional_may_be_left_off),
      field<&D::duration_secs>("durationSecs", Presence::optional_may_be_left_off),
      field<&D::reason>("reason", Presence::defaulted),
  };
  static constexpr json::RecordSpec kSpec{"AddBanDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

std::expected<AddBanDocument, json::ReadError> read_add_ban_document(std::string_view body) {
  return json::read_stored<AddBanDocument>(body);
}

}  // namespace korvane::admin
