// Kind 88: the lookup of a user whether online or not (10121). Below Moderator a cloaked user
// counts as not online, so it answers from the account for him.

#include <optional>
#include <string>
#include <utility>

#include "commands/execution/lookups/whois_lookup_steps.hpp"
#include "commands/user_services/whois/whois_frames.hpp"
#include "name_key.hpp"
#include "protocol/text/renderers/user_renderers.hpp"
#include "state/remote_users/remote_user_directory.hpp"

namespace korvane::command_execution {
namespace {

using session_registry::SessionSnapshot;

// Kind 88 once the requester and the name are known.
class WhowasRun {
 public:
  WhowasRun(ExecutionFrame frame, const SessionCommand& command, SessionSnapshot actor, std::string nick)
      : frame_(std::move(frame)),
        command_(command),
        actor_(std::move(actor)),
        nick_(std::move(nick)),
        folded_(encoding::lowercase_chars(nick_)),
        moderator_(actor_.identity.level >= kWhoisLevelModerator) {}

  rt::Awaitable<FrameList> answer() {
    FrameList frames;
    const auto& registry = frame_.runtime().session_registry;
    auto presence = co_await whois_presence_of(*registry, folded_);
    if (!presence) {
      line("local-directory");
      offline(frames);
      co_return frames;
    }
    bool hidden = false;
    if (*presence && !moderator_) {
      // Below Moderator: a cloaked user, or one who ignores the requester, is not seen online.
      auto ignores = registry->user_ignores_name(folded_, actor_.identity.display_name);
      hidden = (*presence)->cloaked || (ignores && *ignores);
    }
    if (*presence && !hidden) {
      push(frames, local_fields(**presence));
      co_return frames;
    }
    if (!*presence) {
      auto remote = remote_fields();
      if (remote.failed) {
        offline(frames);
        co_return frames;
      }
      if (remote.fields) {
        push(frames, *remote.fields);
        co_return frames;
      }
    }
    auto lookup = co_await whois_account_of(frame_, nick_);
    if (lookup.failed) {
      line("account-lookup");
      offline(frames);
      co_return frames;
    }
    if (!lookup.account) {
      offline(frames);
      co_return frames;
    }
    push(frames, user_services::WhowasFields{.name = lookup.account->username,
                                             .address = moderator_ ? lookup.account->last_ipv4 : 0,
                                             .server = shown_server(),
                                             .time_value = lookup.account->last_seen,
                                             .client = "n/a"});
    co_return frames;
  }

 private:
  std::string shown_server() const {
    return moderator_ ? whois_server_name(frame_) : whois_server_alias(frame_);
  }

  void line(std::string_view stage) const { write_execution_line(frame_, std::string(kWhowasDegraded) + std::string(stage)); }

  void offline(FrameList& frames) const {
    push_whois_notice(frames, frame_, command_, actor_,
                      protocol_text::render_fixed_text_189(frame_.runtime().protocol_locale, command_.utf8));
  }

  void push(FrameList& frames, const user_services::WhowasFields& fields) const {
    auto built = user_services::build_whowas_response(fields, command_.utf8,
                                                      static_cast<std::size_t>(frame_.runtime().frame_limit));
    if (built) frames.push_back(std::move(*built));
  }

  user_services::WhowasFields local_fields(const session_registry::PresenceView& view) const {
    std::uint64_t address = 0;
    if (moderator_) {
      auto primary = frame_.runtime().session_registry->snapshot_primary_session_of_user(folded_);
      if (primary && *primary) address = whois_ipv4_number((*primary)->identity.ipv4_field);
    }
    return {.name = view.display_name,
            .address = address,
            .server = shown_server(),
            .time_value = view.login_time,
            .client = view.secondary_text};
  }

  struct RemoteFields {
    bool failed = false;
    std::optional<user_services::WhowasFields> fields;
  };
  RemoteFields remote_fields() const {
    const auto& directory = frame_.runtime().remote_users;
    if (!directory) return {};
    auto found = directory->find_remote_user(nick_);
    if (!found) {
      line("remote-directory");
      return {.failed = true};
    }
    if (!*found) return {};
    const auto& user = **found;
    if ((user.mode_flags & remote_user_directory::kCloakedModeFlag) != 0 && !moderator_) return {};
    auto server = directory->find_remote_server_by_id(user.server_id);
    if (!server || !*server) return {};
    std::uint64_t address = 0;
    if (moderator_ && user.ipv4) {
      const std::uint32_t ip = *user.ipv4;
      address = ((ip >> 24) & 0xFF) | (((ip >> 16) & 0xFF) << 8) | (((ip >> 8) & 0xFF) << 16) |
                (std::uint64_t{ip & 0xFF} << 24);
    }
    return {.fields = user_services::WhowasFields{.name = user.nickname,
                                                  .address = address,
                                                  .server = (*server)->name,
                                                  .time_value = 0,
                                                  .client = user.received_text}};
  }

  ExecutionFrame frame_;
  const SessionCommand& command_;
  SessionSnapshot actor_;
  std::string nick_;
  std::string folded_;
  bool moderator_ = false;
};

}  // namespace

ExecutionAnswer run_whowas(ExecutionFrame frame, SessionCommand command) {
  return run_user_lookup<WhowasRun>(std::move(frame), std::move(command), kWhowasDegraded);
}

}  // namespace korvane::command_execution
