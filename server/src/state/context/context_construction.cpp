#include "state/context/context_construction.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include "cp932.hpp"
#include "frame.hpp"
#include "message_types.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "commands/motd/motd_frames.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::runtime_bootstrap {
namespace {

std::optional<protocol::Bytes> frame_of(std::uint16_t type, const std::optional<std::string>& text,
                                        std::uint64_t frame_limit) {
  if (!text) return std::nullopt;
  auto frame = protocol::encode_frame_bytes(type, *text, frame_limit);
  if (!frame) return std::nullopt;
  return std::move(*frame);
}

std::expected<CannedFrames, ContextBuildError> render_canned_frames(const protocol_text::SessionTextSource& texts,
                                                                    std::uint64_t frame_limit) {
  const auto unrenderable = std::unexpected(ContextBuildError::Unrenderable);
  CannedFrames canned;
  auto auth = frame_of(protocol::kLoginErrorType, texts.unregistered_auth_rejection(), frame_limit);
  auto password = auth ? frame_of(protocol::kLoginErrorType, texts.wrong_password_rejection(), frame_limit)
                       : std::nullopt;
  if (!auth || !password) return unrenderable;
  const std::optional<std::string> share_text = texts.share_invalid_arguments();
  if (!share_text) return unrenderable;
  auto decoded = encoding::decode_cp932_text(*share_text);
  if (!decoded) return unrenderable;
  auto share = frame_of(protocol::kErrorMessageType, share_text, frame_limit);
  auto speed = share ? frame_of(protocol::kErrorMessageType, texts.set_speed_invalid_speed(), frame_limit)
                     : std::nullopt;
  auto pass = speed ? frame_of(protocol::kErrorMessageType, texts.set_pass_changed(), frame_limit) : std::nullopt;
  if (!share || !speed || !pass) return unrenderable;
  canned.unregistered_auth_rejection = std::move(*auth);
  canned.wrong_password_rejection = std::move(*password);
  canned.share_invalid_arguments = std::move(*share);
  canned.share_invalid_arguments_text = std::move(*decoded);
  canned.set_speed_invalid_speed = std::move(*speed);
  canned.set_pass_changed = std::move(*pass);
  for (std::uint8_t kind = 0; kind < canned.channel_join_failures.size(); ++kind) {
    auto frame = frame_of(protocol::kErrorMessageType, texts.channel_join_refusal(kind), frame_limit);
    if (!frame) return unrenderable;
    canned.channel_join_failures[kind] = std::move(*frame);
  }
  auto affixes = texts.private_message_offline_parts();
  if (!affixes) return unrenderable;
  canned.offline_prefix = std::move(affixes->prefix_bytes);
  canned.offline_suffix = std::move(affixes->suffix_bytes);
  return canned;
}

}  // namespace

std::string_view context_build_error_text(ContextBuildError error) {
  switch (error) {
    case ContextBuildError::InvalidServerName:
      return "invalid server name";
    case ContextBuildError::Unrenderable:
      return "unrenderable protocol text";
  }
  return "unrenderable protocol text";
}

bool is_frameable_server_name(std::string_view name, std::uint64_t frame_limit) {
  return server_motd::build_motd_frames(name, name, false, frame_limit).has_value();
}

std::expected<SessionRuntimeContext, ContextBuildError> new_session_runtime_context(
    SessionRuntimeContextInputs inputs) {
  if (inputs.private_message_byte_limit == 0 || inputs.private_message_byte_limit > 65535) {
    return std::unexpected(ContextBuildError::Unrenderable);
  }
  if (!is_frameable_server_name(inputs.server_name, inputs.frame_limit)) {
    return std::unexpected(ContextBuildError::InvalidServerName);
  }
  auto canned = render_canned_frames(protocol_text::SessionTextSource(inputs.locale), inputs.frame_limit);
  if (!canned) return std::unexpected(canned.error());

  SessionRuntimeContext context;
  context.listener_context = std::move(inputs.listener_context);
  context.egress = std::move(inputs.egress);
  context.canned = std::make_shared<const CannedFrames>(std::move(*canned));
  context.remote_users = std::make_shared<remote_user_directory::RemoteUserDirectory>(
      inputs.session_registry ? inputs.session_registry->login_ownership_lock() : nullptr);
  context.session_registry = std::move(inputs.session_registry);
  context.server_name = std::make_shared<const std::string>(inputs.server_name);
  context.display_name = context.server_name;
  context.frame_limit = inputs.frame_limit;
  context.private_message_byte_limit = inputs.private_message_byte_limit;
  context.cells.private_message_byte_limit = std::make_shared<std::atomic<std::uint16_t>>(
      static_cast<std::uint16_t>(inputs.private_message_byte_limit));
  context.consent.settings = open_nap_settings::default_consent_for_locale(open_nap_settings::ProtocolLocale::ja_jp);
  context.login_message.level_names = std::make_shared<rt::Mutex<open_nap_settings::RoleDisplayNames>>(
      open_nap_settings::kBuiltInLevelNames);
  context.login_message.sender =
      std::make_shared<open_nap_settings::SharedText>(std::string(open_nap_settings::kDefaultLoginImSender));
  context.created_at = std::chrono::steady_clock::now();
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  context.created_unix_seconds =
      since_epoch.count() < 0
          ? 0
          : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  return context;
}

}  // namespace korvane::runtime_bootstrap
