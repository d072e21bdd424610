#include "links/propagation/user_state_frames.hpp"

#include <utility>

#include "cp932.hpp"
#include "links/sessions/initial_sync/initial_sync_content.hpp"
#include "links/sessions/initial_sync/initial_sync_frames.hpp"
#include "links/transport/link_user_records.hpp"
#include "message_types.hpp"
#include "messages/transfers/data_port.hpp"
#include "messages/transfers/speed_change.hpp"

namespace korvane::server_link {
namespace {

namespace transport = server_link_transport;
using transport::LinkDialect;

}  // namespace

std::optional<LinkFrame> encode_online_user_frame(const OnlineUserRecord& record, std::int32_t own_link_id,
                                                  LinkDialect dialect) {
  OnlineSessionView session = record.session;
  SyncLocalUser user = local_user_of(session);
  transport::LinkUserFields fields = std::move(user.record);
  std::optional<transport::LinkCredential> credential;
  if (user.registered) {
    if (!record.account) return std::nullopt;
    const transport::LinkCredentialUser account_user{
        .level = fields.level, .registered = true, .state_word = fields.state_word};
    credential = account_link_credential(*record.account, account_user, record.application_key.get());
    if (!credential) return std::nullopt;
  } else {
    credential = transport::LinkCredential{std::move(user.link_credential), std::nullopt, fields.state_word};
  }
  fields.link_id = own_link_id;
  fields.account_state_word = credential->account_state_word;
  fields.state_word = credential->user_state_word;
  fields.balance = record.balance ? record.balance->balance : 0;
  fields.consent_state = record.consent_state;
  return transport::encode_user_record_8013(fields, credential->credential, dialect);
}

std::optional<OnlineUserVariants> encode_online_user_variants(const OnlineUserRecord& record,
                                                              std::int32_t own_link_id) {
  auto slavanap = encode_online_user_frame(record, own_link_id, LinkDialect::SlavaNap24);
  auto facenap = encode_online_user_frame(record, own_link_id, LinkDialect::FaceNap);
  auto korvane = encode_online_user_frame(record, own_link_id, LinkDialect::Korvane);
  if (!slavanap || !facenap || !korvane) return std::nullopt;
  return OnlineUserVariants{std::move(*slavanap), std::move(*korvane), std::move(*facenap)};
}

std::optional<LinkFrame> encode_user_removal_frame(std::string_view nickname) {
  auto text = encoding::encode_cp932_text(nickname);
  if (!text) return std::nullopt;
  return LinkFrame{protocol::kLinkRemoteBanType, protocol::Bytes::copy_of(*text)};
}

std::optional<LinkFrame> encode_data_port_frame(std::string_view display_name, std::string_view port_text) {
  auto name = encoding::encode_cp932_text(display_name);
  if (!name) return std::nullopt;
  return protocol::encode_linked_change_data_port(*name, port_text);
}

std::optional<LinkFrame> encode_speed_change_frame(const session_registry::SessionLinkRecord& record) {
  auto name = encoding::encode_cp932_text(record.display_name);
  if (!name) return std::nullopt;
  return protocol::encode_link_user_update(protocol::LinkUserValues{
      .name = *name,
      // The places of the user record: totals first, then the transfers in progress.
      .value_1 = static_cast<std::uint16_t>(record.uploads_total),
      .value_2 = static_cast<std::uint16_t>(record.downloads_total),
      .value_3 = static_cast<std::int16_t>(record.uploads_in_progress),
      .value_4 = static_cast<std::int16_t>(record.downloads_in_progress),
      .value_5 = static_cast<std::int16_t>(record.reported_limit_a),
      .value_6 = static_cast<std::int16_t>(record.reported_limit_b),
      .link_speed = record.link_speed,
      .value_7 = static_cast<std::uint16_t>(record.share_count)});
}

}  // namespace korvane::server_link
