#pragma once
// One login as the pipeline runs it, and the steps its files share: the refusals, the ownership
// decision, and the welcome, commit and notices of an accepted login. Only the pipeline's own
// files include it.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "commands/login/pipeline/login_pipeline.hpp"
#include "commands/points/point_commands.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "commands/login/pipeline/login_access.hpp"
#include "commands/login/pipeline/login_admission.hpp"
#include "state/channels/joins/force_enter.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/registry/registry_maintenance.hpp"
#include "commands/login/decision/login_attempt.hpp"
#include "commands/login/decision/login_credential_tasks.hpp"
#include "commands/login/decision/login_diagnostics.hpp"
#include "commands/login/decision/login_operation_log.hpp"
#include "commands/login/decision/login_rejection_report.hpp"
#include "commands/login/decision/login_state_notice.hpp"
#include "commands/login/auth_service/login_auth_service.hpp"
#include "commands/login/handlers/ghost_reclaim.hpp"
#include "commands/login/handlers/login_rejection.hpp"
#include "commands/login/handlers/login_state_notices.hpp"
#include "commands/login/handlers/motd_reply.hpp"
#include "messages/operator_commands/friends.hpp"
#include "name_key.hpp"
#include "network/client_session/session/login_hand_off.hpp"
#include "commands/operator_notices/bans/ban_expiry.hpp"
#include "commands/transfers/transfer_frames.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "commands/operator_notices/wallops/unregistered_login_wallop.hpp"
#include "storage/points/point_replies.hpp"
#include "protocol/text/catalog.hpp"
#include "protocol/text/renderers/moderation_renderers.hpp"
#include "commands/user_services/hotlist_notices/hotlist_notices.hpp"
#include "commands/live_settings/live_settings.hpp"
#include "commands/user_lookup/login_reservation.hpp"
#include "commands/user_lookup/nickname_resolution.hpp"
#include "commands/offline_messages/offline_messages.hpp"
#include "commands/login/pipeline/redirect_target.hpp"
#include "commands/text_arguments/text_functions.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/tasks/yield.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/runtime/memory_release.hpp"
#include "commands/motd/motd_frames.hpp"
#include "state/session_registry/operations/multi_login.hpp"
#include "state/observability/counters/activity_counters.hpp"
#include "state/observability/operation_log/operation_log.hpp"
#include "state/session_registry/lifecycle/session_registration.hpp"
#include "shares/runtime/share_runtime.hpp"
#include "shares/runtime/share_session.hpp"
#include "commands/user_services/settle/share_settle.hpp"
#include "wire_text.hpp"

namespace korvane::login_pipeline {

// The names the pipeline's files share.
using login::LoginFailureReason;
using login::RejectionCode;
using open_nap_session::LoginAnswer;
using open_nap_session::RegisteredLoginRejection;
using protocol_text::Key;
using runtime_bootstrap::SessionRuntimeContext;

// The stage words of the aborted-login line.
namespace stage {
constexpr std::string_view kLocalUserCount = "local-user-count";
constexpr std::string_view kUserOwnership = "user-ownership";
constexpr std::string_view kDuplicateCheck = "duplicate-check";
constexpr std::string_view kReservation = "reservation";
constexpr std::string_view kAccountLookup = "account-lookup";
constexpr std::string_view kAuthenticate = "authenticate";
constexpr std::string_view kCommit = "commit";
constexpr std::string_view kWhoisState = "whois-state";
constexpr std::string_view kShareActivation = "share-activation";
constexpr std::string_view kChannelMembership = "channel-membership";
constexpr std::string_view kRecordLogin = "record-login";
constexpr std::string_view kSuccessResponse = "success-response";
}  // namespace stage

// One login as it runs: what it was given and what it has created so far.
struct LoginRun {
  // The context every login shares, and the view of it the stages read.
  std::shared_ptr<const runtime_bootstrap::SessionRuntimeContext> shared_context;
  const runtime_bootstrap::SessionRuntimeContext& context = *shared_context;
  std::shared_ptr<open_nap_session::LoginRequest> request;
  handler_slot::HandlerSlotScope* scope = nullptr;
  LoginOptions options;
  login_handlers::LoginHandlerContext handlers;
  login::LoginAttempt attempt;
  LoginPeer peer;
  std::string nickname;
  std::string name_key;
  std::string client_info;
  std::optional<session_registry::SessionHandle> reserved;
  // Whether a refusal was sent: the login then leaves one login.rejected event.
  bool refused = false;
  // The public address a local client is shown with (transfers, whois, links), when the
  // local-to-global mapping replaced its own.
  std::optional<std::array<std::uint8_t, 4>> shown_ipv4;
  // Held from before the acknowledgement until the offline messages are delivered.
  std::optional<offline_messages::PendingLoginDeliveries::Mark> offline_delivery;
  // The operation log writers' wake-ups that the commit's login event made due: made once the
  // acknowledgement is out (or when the login ends), since the writers' lines wait for nobody.
  std::optional<rt::mpsc::DeferredWakes> log_writer_wakes;
};

std::ostream& diagnostics_of(const LoginRun& run);
void log_aborted(LoginRun& run, login::LoginFailureReason reason, std::string_view stage_word, std::string_view cause);

// Removes the reservation or the committed entry the login made; nothing when it made none.
rt::Awaitable<void> release_reservation(LoginRun& run);
rt::Awaitable<void> refuse(LoginRun& run, open_nap_session::RegisteredLoginRejection code);

// The refusal handlers' way to the session.
login_handlers::RefusedLogin refused_login(LoginRun& run);

// A refusal with a rendered text; when the text has no login-error frame for the client, the
// fallback answers instead: the fixed login-error frame, or the code alone.
enum class TextFallback : std::uint8_t { FixedFrame, Infrastructure, InvalidLogin };

// With a redirect target, the redirect frame goes out just before the refusal's frame.
rt::Awaitable<void> refuse_with_text(LoginRun& run, std::string text, open_nap_session::RegisteredLoginRejection code,
                                     TextFallback fallback,
                                     std::optional<text_arguments::RedirectTarget> redirect = std::nullopt);
rt::Awaitable<void> refuse_with_key(LoginRun& run, protocol_text::Key key, open_nap_session::RegisteredLoginRejection code,
                                    TextFallback fallback,
                                    std::optional<text_arguments::RedirectTarget> redirect = std::nullopt);

// The duplicate refusal; `holder` is told of the attempt when there is one.
rt::Awaitable<void> refuse_duplicate(LoginRun& run, std::optional<login_handlers::NickHolder> holder);

// The refusal of an authentication outcome other than Authenticated.
rt::Awaitable<void> refuse_outcome(LoginRun& run, const login::LoginVerificationOutcome& verdict,
                                   const login::AuthenticationOutcome& outcome, std::uint64_t local_users);

// The login.rejected event of a refused login: its name and client as the client sent them, its
// address and the reason the refusal recorded (unclassified when none did).
void report_refusal(LoginRun& run);

// Steps of the ownership decision: reserved, refused (answered), or abandoned (no answer).
enum class Ownership : std::uint8_t { Reserved, Answered, Abandoned };

rt::Awaitable<Ownership> reserve_nickname(LoginRun& run);

// The header frames, then one frame per line of the message of the day.
struct WelcomeFrames {
  std::vector<protocol::Bytes> header;
  std::vector<protocol::Bytes> body;
};

rt::Awaitable<std::optional<WelcomeFrames>> build_welcome(LoginRun& run, const AdmittedUser& user);

// The commit's refusals; true when the entry is online.
rt::Awaitable<std::optional<session_registry::OpenFlag>> commit_login(LoginRun& run, const AdmittedUser& user);

// The values the login announced for whois, into the committed entry: recorded; the entry is
// gone (a linked server's user of the name ended it just after the commit: the login is refused
// as a duplicate); or another failure, whose abort is logged (the login is refused).
enum class WhoisState : std::uint8_t { Recorded, EntryGone, Failed };
WhoisState record_whois_state(LoginRun& run);

// The user's share session, opened under the nickname's key with the spool delay of the forced
// entry's settle time (10 s without its settings); none while no share runtime runs. A failure removes the entry and refuses
// the login. The caller drops the session again when the login fails later on (dropping an open
// share session unregisters it and removes its shares).
struct ShareActivation {
  bool ok = true;
  std::shared_ptr<shares::ShareSession> session;
};

ShareActivation open_login_share_session(LoginRun& run, session_registry::SessionHandle handle);

// Whether an accepted login delivers the user's offline messages: the service is on and there is
// a database to read them from.
bool offline_delivery_due(const runtime_bootstrap::SessionRuntimeContext& context);

// The notices after an accepted login, in their order. None of them changes the login.
rt::Awaitable<void> after_acceptance(LoginRun& run, const AdmittedUser& user, session_registry::SessionHandle handle);

}  // namespace korvane::login_pipeline
