#include "admin/operations/request_documents/account_ban_documents.hpp"

#include <array>

#include "base/json/record_reader.hpp"

namespace korvane::admin {

using json::field;
using json::Presence;

const json::RecordSpec& record_spec(const CreateRegisteredUserDocument*) {
  using D = CreateRegisteredUserDocument;
  static constexpr std::array kFields = {
      field<&D::username>("username"),
      field<&D::password>("password"),
      field<&D::level>("level"),
  };
  static constexpr json::RecordSpec kSpec{"CreateRegisteredUserDocument", json::UnknownKeys::skip, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const RegisteredUserLevelDocument*) {
  using D = RegisteredUserLevelDocument;
  static constexpr std::array kFields = {field<&D::level>("level")};
  static constexpr json::RecordSpec kSpec{"RegisteredUserLevelDocument", json::UnknownKeys::skip, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const UnbanDocument*) {
  using D = UnbanDocument;
  static constexpr std::array kFields = {
      field<&D::username>("username", Presence::optional_may_be_left_off),
      field<&D::ip_address>("ipAddress", Presence::optional_may_be_left_off),
      field<&D::reason>("reason", Presence::defaulted),
  };
  static constexpr json::RecordSpec kSpec{"UnbanDocument", json::UnknownKeys::skip, kFields};
  return kSpec;
}

std::expected<CreateRegisteredUserDocument, json::ReadError> read_create_registered_user_document(
    std::string_view body) {
  return json::read_stored<CreateRegisteredUserDocument>(body);
}

std::expected<RegisteredUserLevelDocument, json::ReadError> read_registered_user_level_document(
    std::string_view body) {
  return json::read_stored<RegisteredUserLevelDocument>(body);
}

std::expected<UnbanDocument, json::ReadError> read_unban_document(std::string_view body) {
  return json::read_stored<UnbanDocument>(body);
}

}  // namespace korvane::admin
