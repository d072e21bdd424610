#include "admin/settings/settings_families/console_family.hpp"

#include <optional>
#include <string>
#include <utility>

#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/request_body.hpp"
#include "admin/operations/request_documents/management_documents.hpp"
#include "admin/settings/settings_families/family_routes.hpp"
#include "admin/settings/settings_families/settings_frame.hpp"
#include "name_key.hpp"
#include "settings/record/validated_setters.hpp"
#include "settings/store/settings_save.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::admin_settings_families {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using open_nap_settings::LoadedOpenNapSettings;
using open_nap_settings::OpenNapSettingsControl;
using open_nap_settings::OpenNapSettingsErrorKind;

constexpr std::uint8_t kMaxConsoleSpeed = 10;

enum class ConsoleRefusal : std::uint8_t { Unavailable, Conflict, InUse, Invalid };

struct ConsoleSaved {
  LoadedOpenNapSettings saved;
  bool name_changed = false;
  bool speed_changed = false;
};

// Blocking: the load, the revision, the name against the registry, the checks and the save.
std::expected<ConsoleSaved, ConsoleRefusal> save_console_settings(const OpenNapSettingsControl& control,
                                                                 const session_registry::SessionRegistry* registry,
                                                                 const remote_user_directory::RemoteUserDirectory* remote,
                                                                 std::uint64_t revision,
                                                                 const admin::ConsoleSettingsDocument& document,
                                                                 const std::optional<std::string>& running_name,
                                                                 const std::string& actor) {
  auto loaded = open_nap_settings::load_open_nap_settings(control.database(), &control.decoded_records());
  if (!loaded) return std::unexpected(ConsoleRefusal::Unavailable);
  if (loaded->revision < 0 || static_cast<std::uint64_t>(loaded->revision) != revision) return std::unexpected(ConsoleRefusal::Conflict);
  // Saving the name of somebody online would leave the console under its old name while the
  // setting names another user; the console's own name is no clash.
  const std::string key = encoding::lowercase_chars(document.console_username);
  if (registry && (!running_name || encoding::lowercase_chars(*running_name) != key)) {
    auto present = registry->is_name_in_registry(key);
    if (!present) return std::unexpected(ConsoleRefusal::Unavailable);
    if (*present) return std::unexpected(ConsoleRefusal::InUse);
  }
  // A name a linked server's user holds (its console user's among them) would be announced to
  // the network twice.
  if (remote && (!running_name || encoding::lowercase_chars(*running_name) != key)) {
    auto held = remote->find_remote_user(key);
    if (!held) return std::unexpected(ConsoleRefusal::Unavailable);
    if (*held) return std::unexpected(ConsoleRefusal::InUse);
  }
  auto named = open_nap_settings::with_console_username(open_nap_settings::clone_open_nap_settings(loaded->settings),
                                                        document.console_username);
  if (!named || document.console_speed > kMaxConsoleSpeed) return std::unexpected(ConsoleRefusal::Invalid);
  named->console_speed = document.console_speed;
  const bool name_changed = named->console_username != loaded->settings.console_username;
  const bool speed_changed = named->console_speed != loaded->settings.console_speed;
  auto saved = open_nap_settings::save_and_apply_server_settings(control, revision, std::move(*named), actor);
  if (!saved) {
    switch (saved.error().kind()) {
      case OpenNapSettingsErrorKind::RevisionConflict: return std::unexpected(ConsoleRefusal::Conflict);
      case OpenNapSettingsErrorKind::InvalidSettings: return std::unexpected(ConsoleRefusal::Invalid);
      default: return std::unexpected(ConsoleRefusal::Unavailable);
    }
  }
  return ConsoleSaved{std::move(*saved), name_changed, speed_changed};
}

AdminResponse console_refusal_response(ConsoleRefusal refusal) {
  switch (refusal) {
    case ConsoleRefusal::Conflict: return revision_conflict_response();
    case ConsoleRefusal::InUse: return settings_error_response(400, "console_username_in_use");
    case ConsoleRefusal::Invalid: return settings_error_response(400, kConsoleIds.invalid);
    case ConsoleRefusal::Unavailable: break;
  }
  return settings_unavailable_response(kConsoleIds.unavailable);
}

rt::Awaitable<AdminResponse> put_console_settings(std::shared_ptr<const ConsoleFamilyHandles> handles,
                                                  AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  auto body = admin_http::read_json_body<admin::ConsoleSettingsDocument>(request);
  if (!body) co_return std::move(body.error());
  const auto expected = parse_if_match_revision(request.headers);
  if (!expected) co_return if_match_required_response();
  const auto control = request.extension<const OpenNapSettingsControl>();
  if (!control) co_return settings_unavailable_response(kConsoleIds.unavailable);

  std::optional<std::string> running_name;
  if (handles->session) {
    auto snapshot = co_await console_bridge::snapshot_console_session(*handles->session);
    if (snapshot) running_name = snapshot->display_name;
  }
  auto job = [control = *control, registry = handles->registry, remote = handles->remote_users, revision = *expected,
              document = *body, running_name = std::move(running_name), actor = admin->actor()] {
    return save_console_settings(control, registry.get(), remote.get(), revision, document, running_name, actor);
  };
  auto done = co_await admin_http::run_store_job(std::move(job));
  if (!done) co_return settings_unavailable_response(kConsoleIds.unavailable);
  if (!*done) co_return console_refusal_response(done->error());
  const ConsoleSaved& saved = **done;

  // The settings are saved; what follows changes the running console user, and its failure is
  // written and answered 200 all the same.
  const std::string& name = saved.saved.settings.console_username;
  const std::uint8_t speed = saved.saved.settings.console_speed;
  if (handles->session && handles->registry && saved.name_changed) {
    auto replacing = console_bridge::replace_console_session(*handles->session, handles->registry, name, speed);
    auto replaced = co_await std::move(replacing);
    if (!replaced) {
      console_bridge::write_console_line(handles->write_line,
                                         "KORVANE_CONSOLE_DEGRADED error_id=console-rename-not-registered");
    }
  } else if (handles->session && handles->registry && saved.speed_changed) {
    auto setting = console_bridge::set_console_speed(*handles->session, *handles->registry, speed);
    auto set = co_await std::move(setting);
    if (!set) {
      console_bridge::write_console_line(handles->write_line,
                                         "KORVANE_CONSOLE_DEGRADED error_id=console-speed-not-registered");
    }
  }
  co_return console_settings_reply(saved.saved);
}

}  // namespace

admin_http::AdminService console_settings_put_service(std::shared_ptr<const ConsoleFamilyHandles> handles) {
  return [handles](AdminRequest request) { return put_console_settings(handles, std::move(request)); };
}

}  // namespace korvane::admin_settings_families
