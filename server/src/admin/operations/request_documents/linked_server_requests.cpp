#include "admin/operations/request_documents/linked_server_requests.hpp"

#include <array>

#include "admin/operations/request_documents/secret_codecs.hpp"

namespace korvane::admin {

using json::field;
using json::Presence;

std::span<const std::string_view> variant_names(LinkAuthentication) {
  static constexpr std::array<std::string_view, 2> kNames = {"resolve", "password"};
  return kNames;
}

std::span<const std::string_view> variant_names(LinkCompression) {
  static constexpr std::array<std::string_view, 3> kNames = {"none", "max", "auto"};
  return kNames;
}

const json::RecordSpec& record_spec(const CreateLinkedServerRequest*) {
  using D = CreateLinkedServerRequest;
  static constexpr std::array kFields = {
      field<&D::hostname>("hostname"),
      field<&D::port>("port"),
      field<&D::enabled>("enabled"),
      field<&D::password, SecretCodec>("password", Presence::required, json::WriteRule::never),
      field<&D::remote_password, OptionalSecretCodec>("remotePassword", Presence::optional, json::WriteRule::never),
      field<&D::authentication>("authentication", Presence::defaulted),
      field<&D::lan_override_ip>("lanOverrideIp", Presence::optional),
      field<&D::compression_mode>("compressionMode", Presence::defaulted),
      field<&D::auto_reconnect>("autoReconnect", Presence::defaulted),
      field<&D::reconnect_seconds>("reconnectSeconds", Presence::defaulted),
      field<&D::redirect_target>("redirectTarget", Presence::defaulted),
      field<&D::comment>("comment", Presence::defaulted),
  };
  static constexpr json::RecordSpec kSpec{"CreateLinkedServerRequest", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const UpdateLinkedServerRequest*) {
  using D = UpdateLinkedServerRequest;
  static constexpr std::array kFields = {
      field<&D::hostname>("hostname"),
      field<&D::port>("port"),
      field<&D::enabled>("enabled"),
      field<&D::password, OptionalSecretCodec>("password", Presence::optional, json::WriteRule::never),
      field<&D::remote_password, OptionalSecretCodec>("remotePassword", Presence::optional, json::WriteRule::never),
      field<&D::authentication>("authentication", Presence::optional),
      field<&D::lan_override_ip>("lanOverrideIp", Presence::optional),
      field<&D::compression_mode>("compressionMode", Presence::defaulted),
      field<&D::auto_reconnect>("autoReconnect", Presence::defaulted),
      field<&D::reconnect_seconds>("reconnectSeconds", Presence::defaulted),
      field<&D::redirect_target>("redirectTarget", Presence::optional),
      field<&D::comment>("comment", Presence::defaulted),
      field<&D::new_hostname>("newHostname", Presence::defaulted),
      field<&D::new_port>("newPort", Presence::defaulted),
  };
  static constexpr json::RecordSpec kSpec{"UpdateLinkedServerRequest", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const DeleteLinkedServerRequest*) {
  using D = DeleteLinkedServerRequest;
  static constexpr std::array kFields = {field<&D::hostname>("hostname"), field<&D::port>("port")};
  static constexpr json::RecordSpec kSpec{"DeleteLinkedServerRequest", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const ConnectLinkedServerRequest*) {
  using D = ConnectLinkedServerRequest;
  static constexpr std::array kFields = {field<&D::hostname>("hostname"), field<&D::port>("port")};
  static constexpr json::RecordSpec kSpec{"ConnectLinkedServerRequest", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const UpdateLinkRuntimeSettingsRequest*) {
  using D = UpdateLinkRuntimeSettingsRequest;
  static constexpr std::array kFields = {
      field<&D::hub_mode>("hubMode"),
      field<&D::sync_bans>("syncBans"),
      field<&D::sync_registered>("syncRegistered"),
      field<&D::accept_remote_users>("acceptRemoteUsers"),
      field<&D::sync_blocks>("syncBlocks", Presence::optional),
      field<&D::max_direct_links>("maxDirectLinks", Presence::optional),
  };
  static constexpr json::RecordSpec kSpec{"UpdateLinkRuntimeSettingsRequest", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const RedirectSettingsDocument*) {
  using D = RedirectSettingsDocument;
  static constexpr std::array kFields = {field<&D::redirect_enabled>("redirectEnabled"),
                                         field<&D::redirect_ports>("redirectPorts")};
  static constexpr json::RecordSpec kSpec{"RedirectSettingsDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

}  // namespace korvane::admin
