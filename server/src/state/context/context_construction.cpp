#include "state/context/context_construction.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include "state/context/canned_replies.hpp"
#include "state/context/link_start_settling.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "commands/motd/motd_frames.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::runtime_bootstrap {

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
  const void* texts_stamp = protocol_text::protocol_text_table_stamp();
  auto canned = render_canned_frames(inputs.locale, inputs.frame_limit);
  if (!canned) return std::unexpected(ContextBuildError::Unrenderable);

  SessionRuntimeContext context;
  context.listener_context = std::move(inputs.listener_context);
  context.egress = std::move(inputs.egress);
  context.canned = std::make_shared<const CannedReplies>(std::move(*canned), inputs.locale, inputs.frame_limit, texts_stamp);
  context.remote_users = std::make_shared<remote_user_directory::RemoteUserDirectory>(
      inputs.session_registry ? inputs.session_registry->login_ownership_lock() : nullptr);
  context.session_registry = std::move(inputs.session_registry);
  context.server_name = std::make_shared<const std::string>(inputs.server_name);
  context.display_name = context.server_name;
  context.link_start = std::make_shared<LinkStartSettling>();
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
