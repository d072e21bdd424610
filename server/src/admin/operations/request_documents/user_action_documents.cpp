#include "admin/operations/request_documents/user_action_documents.hpp"

#include <array>

#include "base/json/record_reader.hpp"

namespace korvane::admin {

using json::field;
using json::Presence;

std::span<const std::string_view> variant_names(OnlineUserAction) {
  static constexpr std::array<std::string_view, 8> kWords = {
      "disconnect", "toggleMuzzle", "toggleCloak", "idBan",
      "ipBan",      "setLevel",     "nuke",        "register"};
  return kWords;
}

std::span<const std::string_view> variant_names(RegisteredUserAction) {
  static constexpr std::array<std::string_view, 6> kWords = {
      "delete", "idBan", "ipBan", "setLevel", "toggleMuzzle", "toggleCloak"};
  return kWords;
}

const json::RecordSpec& record_spec(const OnlineUserActionDocument*) {
  using D = OnlineUserActionDocument;
  static constexpr std::array kFields = {
      field<&D::action>("action"),
      field<&D::names>("names"),
      field<&D::level>("level", Presence::optional_may_be_left_off),
      field<&D::reason>("reason", Presence::optional_may_be_left_off),
  };
  static constexpr json::RecordSpec kSpec{"OnlineUserActionDocument", json::UnknownKeys::refuse,
                                          kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const RegisteredUserActionDocument*) {
  using D = RegisteredUserActionDocument;
  static constexpr std::array kFields = {
      field<&D::action>("action"),
      field<&D::ids>("ids"),
      field<&D::level>("level", Presence::optional_may_be_left_off),
      field<&D::reason>("reason", Presence::optional_may_be_left_off),
  };
  static constexpr json::RecordSpec kSpec{"RegisteredUserActionDocument", json::UnknownKeys::refuse,
                                          kFields};
  return kSpec;
}

std::expected<OnlineUserActionDocument, json::ReadError> read_online_user_action_document(
    std::string_view body) {
  return json::read_stored<OnlineUserActionDocument>(body);
}

std::expected<RegisteredUserActionDocument, json::ReadError> read_registered_user_action_document(
    std::string_view body) {
  return json::read_stored<RegisteredUserActionDocument>(body);
}

}  // namespace korvane::admin
