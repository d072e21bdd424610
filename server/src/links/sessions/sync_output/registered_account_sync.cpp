#include "links/sessions/sync_output/registered_account_sync.hpp"

#include <utility>

#include "base/security/credential_form.hpp"
#include "base/security/sealed_value.hpp"
#include "links/sessions/sync_output/link_sync_budget.hpp"
#include "message_types.hpp"
#include "utf8.hpp"

namespace korvane::server_link {
namespace {

namespace transport = server_link_transport;
using transport::LinkDialect;

// The envelope and the decimal arguments of an account row take at most this many bytes.
constexpr std::size_t kRowNumbersRoom = 256;
// The compact forms carry only the four low state bits.
constexpr std::uint64_t kCompactStateBits = 0xF;

// The frame as a secret: the finished buffer is copied once and wiped where it was made.
std::optional<protocol::SecretBytes> finish_secret(transport::LinkFrameBuilder builder, std::size_t max_payload) {
  auto frame = std::move(builder).finish(max_payload);
  if (!frame) return std::nullopt;
  return protocol::SecretBytes::take_from(*frame);
}

// The link credential of an account: the opened value as stored when it is already in the
// SlavaNap form, that form of it otherwise.
std::optional<protocol::SecretBytes> account_credential(const accounts::LinkSyncAccount& account,
                                                        const security::ApplicationKey& key) {
  if (!account.password_ciphertext || account.password_ciphertext->size() < security::kSealedNonceBytes) {
    return std::nullopt;
  }
  auto opened = security::open_with_application_key(key, std::span<const std::uint8_t>(*account.password_ciphertext));
  if (!opened) return std::nullopt;
  if (account.slavanap_encoded) return std::move(*opened);
  return security::slavanap_encode_password(*opened);
}

void append_tail(transport::LinkFrameBuilder& builder, const accounts::LinkSyncAccount& account,
                 LinkDialect dialect, std::int64_t balance) {
  switch (dialect) {
    case LinkDialect::Korvane:
    case LinkDialect::SlavaNap24:
      transport::append_frame_u64_arg(builder, account.state_bits);
      transport::append_frame_u64_arg(builder, account.created);
      transport::append_link_frame_text_arg(builder, account.created_by);
      transport::append_link_frame_text_arg(builder, account.last_set_by);
      if (dialect == LinkDialect::Korvane) transport::append_frame_i64_arg(builder, balance);
      return;
    case LinkDialect::SlavaNap23:
      transport::append_frame_u64_arg(builder, account.state_bits & kCompactStateBits);
      return;
    case LinkDialect::FaceNap:
      transport::append_frame_u64_arg(builder, account.state_bits & kCompactStateBits);
      transport::append_frame_i64_arg(builder, balance);
      for (int i = 0; i < 3; ++i) transport::append_frame_u32_arg(builder, 0);
      return;
  }
}

std::optional<protocol::SecretBytes> account_frame(const RegisteredAccountSyncInputs& in,
                                                   const accounts::LinkSyncAccount& account) {
  const auto credential = account_credential(account, *in.application_key);
  if (!credential) return std::nullopt;
  auto builder =
      transport::start_broadcast_envelope_frame(protocol::kLinkAccountRowType, in.own_link_id, in.big_endian, in.text_mode);
  const std::string_view password = credential->expose().view();
  if (!encoding::is_valid_utf8(password)) builder.fail();
  // Room for the whole row at once (quotes and the numbers included), so that no grown buffer
  // leaves a copy of the credential behind; the builder wipes the one it keeps.
  builder.buffer().reserve(kRowNumbersRoom + 2 * (account.username.size() + password.size() +
                                                  account.created_by.size() + account.last_set_by.size()));
  transport::append_link_frame_text_arg(builder, account.username);
  transport::append_link_frame_text_arg(builder, password);
  transport::append_frame_i64_arg(builder, account.level);
  transport::append_frame_u64_arg(builder, account.downloads);
  transport::append_frame_u64_arg(builder, account.uploads);
  transport::append_frame_u64_arg(builder, account.last_ipv4);
  transport::append_frame_u64_arg(builder, account.last_seen);
  std::int64_t balance = 0;
  if (in.balances != nullptr) {
    if (const auto found = in.balances->find(account.id); found != in.balances->end()) balance = found->second;
  }
  append_tail(builder, account, in.dialect, balance);
  return finish_secret(std::move(builder), in.max_payload);
}

}  // namespace

std::optional<RegisteredAccountSync> build_registered_account_sync(const RegisteredAccountSyncInputs& inputs) {
  if (inputs.application_key == nullptr) return std::nullopt;
  // The list opener carries no argument: written by the envelope encoder, which ends the route with
  // the separator the peer's decoder needs before the (empty) inner payload.
  auto opener = transport::encode_link_message_for_peer(protocol::WireMessage{.type = kLinkAccountListType},
                                                        inputs.own_link_id, inputs.max_payload, inputs.big_endian);
  if (!opener) return std::nullopt;
  std::optional<protocol::SecretBytes> list = protocol::SecretBytes::take_from(*opener);
  auto total = link_sync_total_with(inputs.running_total, list->size(), inputs.byte_budget);
  if (!total) return std::nullopt;
  // A failure drops `sync`, and with it every frame built so far, wiped.
  RegisteredAccountSync sync{.list_frame = std::move(*list)};
  sync.account_frames.reserve(inputs.accounts.size());
  for (const auto& account : inputs.accounts) {
    auto frame = account_frame(inputs, account);
    if (!frame) return std::nullopt;
    total = link_sync_total_with(*total, frame->size(), inputs.byte_budget);
    if (!total) return std::nullopt;
    sync.account_frames.push_back(std::move(*frame));
  }
  sync.running_total = *total;
  return sync;
}

}  // namespace korvane::server_link
