// The client side of the ban commands: who may send them, the ban list of 615, and the hand-over
// of the other messages to execute_ban_command.

#include <string>
#include <utility>
#include <vector>

#include "arguments.hpp"
#include "base/os_datetime/local_time.hpp"
#include "commands/moderation/ban_commands.hpp"
#include "frame.hpp"
#include "message_types.hpp"
#include "rt/runtime/blocking.hpp"
#include "storage/bans/ban_store_lists.hpp"
#include "wire_text.hpp"

namespace korvane::moderation {
namespace {

using protocol_text::Key;

// A requester that hides ERROR hears nothing of its refusals here; a session that is gone,
// nothing at all.
struct Requester {
  std::uint64_t level = 0;
  std::string name;
  bool hides_error = false;
};

std::optional<Requester> read_requester(const ModerationContext& context, const ModerationActor& actor) {
  if (!actor.session || !context.standing.notices.registry) return std::nullopt;
  auto profile = context.standing.notices.registry->read_session_profile(*actor.session);
  if (!profile || !*profile) return std::nullopt;
  return Requester{(*profile)->level, (*profile)->display_name, (*profile)->hides_error};
}

OperatorCommandResult refusal_unless_hidden(const ModerationContext& context, const Requester& requester,
                                            const ModerationActor& actor, Key key) {
  if (requester.hides_error) return result_of(ModerationOutcome::Refused);
  return result_of(ModerationOutcome::Refused, plain_error_reply(context, render(context, key), actor.utf8));
}

std::string time_text(std::int64_t seconds) {
  return os_datetime::format_locale_time(seconds).value_or(std::to_string(seconds));
}

// One 616 per ban, then an empty 615; along a route, one notice line per ban and the total.
std::vector<protocol::Bytes> ban_list_frames(const ModerationContext& context, const ModerationActor& actor,
                                             const std::vector<bans::BanRecord>& bans) {
  std::vector<protocol::Bytes> frames;
  const std::size_t max_payload = context.notices().max_payload;
  const bool utf8 = actor.utf8;
  for (const bans::BanRecord& ban : bans) {
    if (actor.reply_route) {
      const auto banned_at = static_cast<std::int64_t>(ban.banned_at);
      const std::string expiry = ban.expires_at == 0 ? render(context, Key::BAN_EXPIRY_FOREVER_WORD)
                                                     : time_text(static_cast<std::int64_t>(ban.expires_at));
      const std::string line = ban.username + "!" + ban.ip_address + " " + ban.admin + " " + time_text(banned_at) + "-" +
                               expiry + ": " + ban.reason;
      auto encoded = protocol::encode_wire_text(line, utf8);
      if (!encoded) continue;
      if (auto notice = protocol::build_notice_frame({max_payload, utf8}, *actor.reply_route, encoded->view())) {
        frames.push_back(std::move(*notice));
      }
      continue;
    }
    auto user = protocol::encode_wire_text(ban.username, utf8);
    auto address = protocol::encode_wire_text(ban.ip_address, utf8);
    auto reason = protocol::encode_wire_text(ban.reason, utf8);
    if (!user || !address || !reason) continue;
    const std::int64_t length =
        ban.expires_at == 0 ? 0 : static_cast<std::int64_t>(ban.expires_at) - static_cast<std::int64_t>(ban.banned_at);
    std::string payload(user->view());
    protocol::push_argument(payload, address->view());
    payload += " \"";
    payload.append(reason->view());
    payload += "\" ";
    payload += std::to_string(ban.banned_at);
    payload += ' ';
    payload += std::to_string(length);
    if (auto frame = protocol::encode_frame_bytes(protocol::kBanListEntryType, payload, max_payload)) {
      frames.push_back(std::move(*frame));
    }
  }
  if (actor.reply_route) {
    const std::string total = render(context, Key::ITEMS_LISTED, {{"total", std::to_string(bans.size())}});
    if (auto encoded = protocol::encode_wire_text(total, utf8)) {
      if (auto notice = protocol::build_notice_frame({max_payload, utf8}, *actor.reply_route, encoded->view())) {
        frames.push_back(std::move(*notice));
      }
    }
  } else if (auto end = protocol::encode_frame_bytes(protocol::kBanListType, "", max_payload)) {
    frames.push_back(std::move(*end));
  }
  return frames;
}

rt::Awaitable<OperatorCommandResult> list_bans(const ModerationContext& context, const ModerationActor& actor,
                                               std::string name, const std::string& payload) {
  std::vector<protocol::Bytes> frames;
  auto outcome = ModerationOutcome::Applied;
  // A payload of three bytes or more is a ban of it first, then the list shows it.
  if (payload.size() >= 3) {
    if (auto text = protocol::decode_wire_text(payload, actor.utf8)) {
      auto reading = read_default_ban_timeout(context);
      const std::uint64_t timeout = co_await std::move(reading);
      auto banning = execute_ban_command(context, BanCommand{.actor_name = std::move(name),
                                                             .message_type = protocol::kBanAddType,
                                                             .arguments = std::move(*text),
                                                             .default_timeout = timeout,
                                                             .utf8 = actor.utf8});
      OperatorCommandResult banned = co_await std::move(banning);
      outcome = banned.outcome;
      frames = std::move(banned.replies);
    }
  }
  std::vector<bans::BanRecord> active;
  if (context.bans) {
    auto list = [database = *context.bans, now = unix_now()] { return bans::list_active_bans(database, now); };
    auto listing = rt::run_blocking(std::move(list));
    auto listed = co_await std::move(listing);
    if (listed) {
      active = std::move(*listed);
    } else {
      write_line(context, "OPENNAP_BAN_LIST_DEGRADED persistence");
    }
  } else {
    write_line(context, "OPENNAP_BAN_LIST_DEGRADED persistence");
  }
  for (auto& frame : ban_list_frames(context, actor, active)) frames.push_back(std::move(frame));
  co_return result_of(outcome, std::move(frames));
}

}  // namespace

rt::Awaitable<OperatorCommandResult> dispatch_ban_message(ModerationContext context, BanMessage message) {
  auto requester = read_requester(context, message.actor);
  if (!requester) co_return result_of(ModerationOutcome::Failed);
  const ModerationActor& actor = message.actor;
  auto text = protocol::decode_wire_text(message.payload, actor.utf8);
  if (message.message_type == protocol::kNameUnbanType && text && protocol::split_arguments(*text).size() < 2) {
    co_return refusal_unless_hidden(context, *requester, actor, Key::WRONG_NUMBER_OF_ARGUMENTS);
  }
  if (requester->level < kLevelModerator) {
    co_return refusal_unless_hidden(context, *requester, actor, Key::PERMISSION_DENIED_BODY);
  }
  if (message.message_type == protocol::kBanListType) {
    auto listing = list_bans(context, actor, requester->name, message.payload);
    co_return co_await std::move(listing);
  }
  if (!text) co_return result_of(ModerationOutcome::Refused);
  auto reading = read_default_ban_timeout(context);
  const std::uint64_t timeout = co_await std::move(reading);
  auto running = execute_ban_command(context, BanCommand{.actor_name = requester->name,
                                                         .message_type = message.message_type,
                                                         .arguments = std::move(*text),
                                                         .default_timeout = timeout,
                                                         .utf8 = actor.utf8});
  co_return co_await std::move(running);
}

}  // namespace korvane::moderation
