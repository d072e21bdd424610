// An operator's change of another user's link speed or data port.

#include "commands/moderation/alter_user_setting.hpp"

#include <algorithm>
#include <charconv>
#include <utility>
#include <variant>

#include "commands/operator_notices/notice_delivery.hpp"
#include "commands/user_lookup/nickname_resolution.hpp"
#include "commands/user_lookup/terminal_delivery.hpp"
#include "hex_digits.hpp"
#include "message_types.hpp"
#include "protocol/text/renderers/moderation_renderers.hpp"
#include "wire_message.hpp"
#include "wire_text.hpp"

namespace korvane::moderation {
namespace {

using protocol_text::Key;

constexpr std::uint32_t kMaxSpeed = 10;
constexpr std::uint32_t kMaxSixteenBit = 65535;

// The 16-bit number of a value text; none when it does not read as one.
std::optional<std::uint32_t> sixteen_bit_value(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  for (std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
    if (text.starts_with(prefix)) {
      text.remove_prefix(prefix.size());
      base = 16;
      break;
    }
  }
  const auto is_digit = [base](char c) {
    if (c >= '0' && c <= '9') return true;
    return base == 16 && encoding::hex_digit_value(c) >= 0;
  };
  if (text.empty() || !std::ranges::all_of(text, is_digit)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc{} || end != text.data() + text.size() || value > kMaxSixteenBit) return std::nullopt;
  if (negative && value != 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

AlterUserSettingResult answer(OperatorCommandResult result) { return AlterUserSettingResult{.result = std::move(result)}; }

AlterUserSettingResult refusal(const ModerationContext& context, const ModerationActor& actor, std::string_view text) {
  return answer(refused(context, actor, text));
}

AlterUserSettingResult refusal(const ModerationContext& context, const ModerationActor& actor, Key key) {
  return answer(refused(context, actor, key));
}

// The speed on every other session of the user.
void align_other_sessions(const ModerationContext& context, const session_registry::SessionHandle& target,
                          std::uint8_t speed) {
  auto others = context.standing.notices.registry->other_terminals_of_session(target);
  if (!others) {
    write_line(context, "KORVANE_MULTI_LOGIN_DEGRADED error_id=other-terminals");
    return;
  }
  for (const auto& other : *others) {
    (void)context.standing.notices.registry->set_session_speed(other.share_key, speed);
  }
}

rt::Awaitable<void> change_local_speed(const ModerationContext& context, const ModerationActor& actor,
                                       const session_registry::SessionHandle& target, std::uint8_t speed) {
  auto queued = context.standing.notices.registry->change_speed_with_lifecycle(actor.session, target, speed);
  if (!queued) {
    write_line(context, "KORVANE_PRIVILEGED_TARGET_MUTATION_DEGRADED speed-lifecycle");
  } else {
    auto completion = queued->recv();
    auto done = co_await std::move(completion);
    if (!done || !*done || (*done)->kind == session_registry::SpeedChange::Kind::NotFound) {
      write_line(context, "KORVANE_PRIVILEGED_TARGET_MUTATION_DEGRADED speed-target-gone");
    }
  }
  align_other_sessions(context, target, speed);
}

rt::Awaitable<void> change_local_port(const ModerationContext& context, const ModerationActor& actor,
                                      const session_registry::LocalTarget& target, std::uint16_t port,
                                      std::string_view value_text) {
  const auto& registry = context.standing.notices.registry;
  auto queued = registry->change_data_port_with_lifecycle(actor.session, target.handle, port,
                                                          target.snapshot.identity.display_name);
  if (!queued) {
    write_line(context, "KORVANE_PRIVILEGED_TARGET_MUTATION_DEGRADED data-port-lifecycle");
  } else {
    auto completion = queued->recv();
    (void)co_await std::move(completion);
  }
  auto others = registry->other_terminals_of_session(target.handle);
  if (!others) {
    write_line(context, "KORVANE_MULTI_LOGIN_DEGRADED error_id=other-terminals");
  } else {
    for (const auto& other : *others) {
      auto set = actor.session ? registry->set_data_port_if_outranked(*actor.session, other.share_key, port)
                               : registry->set_session_data_port(other.share_key, port);
      if (!set) {
        write_line(context, std::string("KORVANE_PRIVILEGED_TARGET_MUTATION_DEGRADED data-port-sibling error=") +
                                std::string(session_registry::debug_name(set.error())));
      }
    }
  }
  const auto delivered = user_lookup::deliver_frame_to_user_sessions(
      context.standing.lookup(), target.name_key,
      protocol::WireMessage{protocol::kSetUserPortType, protocol::Bytes::copy_of(value_text)});
  if (delivered != session_registry::DeliveryOutcome::Delivered) {
    write_line(context, "KORVANE_PRIVILEGED_TARGET_MUTATION_DEGRADED target-notification");
  }
}

}  // namespace

std::uint32_t classify_mutation_value(const UserSettingArguments& arguments) {
  const auto value = sixteen_bit_value(arguments.value);
  if (!value) return kInvalidMutationValue;
  if (arguments.kind == UserSettingKind::Speed) {
    if (*value > kMaxSpeed) return kInvalidMutationValue;
    return (*value << 8) | 1;
  }
  return *value << 16;
}

rt::Awaitable<AlterUserSettingResult> alter_user_speed_or_port(ModerationContext context, ModerationActor actor,
                                                               UserSettingArguments arguments) {
  if (!context.standing.notices.registry) co_return answer(result_of(ModerationOutcome::Failed));
  const bool speed = arguments.kind == UserSettingKind::Speed;
  if (speed && actor.level < kLevelModerator) co_return refusal(context, actor, Key::PERMISSION_DENIED_BODY);
  if (!speed && actor.level < kLevelAdmin) co_return refusal(context, actor, Key::ALTER_PORT_LEVEL_DENIED);
  if (arguments.nickname.empty() || arguments.value.empty()) {
    co_return refusal(context, actor, Key::SHARE_INVALID_ARGUMENTS);
  }
  const std::uint32_t word = classify_mutation_value(arguments);
  if (speed && word == kInvalidMutationValue) co_return refusal(context, actor, Key::ALTER_SPEED_INVALID_SPEED);
  auto nickname = protocol::decode_wire_text(arguments.nickname, actor.utf8);
  if (!nickname) co_return refusal(context, actor, Key::UNDECODABLE_ARGUMENTS);

  auto target = user_lookup::resolve_operator_target(context.standing.lookup(), *nickname);
  if (!target) co_return answer(result_of(ModerationOutcome::Failed));
  if (!*target) co_return refusal(context, actor, render_offline_text(context, *nickname));
  if ((*target)->level >= actor.level) {
    if (speed) co_return refusal(context, actor, Key::PERMISSION_DENIED_BODY);
    co_return refusal(context, actor, render(context, Key::ALTER_PORT_TARGET_DENIED,
                                             {{"access", render(context, Key::PERMISSION_DENIED_BODY)}}));
  }
  if (!speed && word == kInvalidMutationValue) {
    auto token = protocol::decode_wire_text(arguments.value, actor.utf8);
    if (!token) co_return refusal(context, actor, Key::UNDECODABLE_ARGUMENTS);
    co_return refusal(context, actor, render(context, Key::ALTER_PORT_INVALID_PORT, {{"port_token", *token}}));
  }
  const auto* local = std::get_if<session_registry::LocalTarget>(&(*target)->terminal);
  const auto new_speed = static_cast<std::uint8_t>((word >> 8) & 0xFF);
  if (speed && new_speed == (*target)->link_speed) {
    if (local) align_other_sessions(context, local->handle, new_speed);
    const std::string value_text = protocol::decode_wire_text(arguments.value, actor.utf8).value_or(std::string());
    auto already = refused(context, actor, render(context, Key::ALTER_SPEED_ALREADY,
                                                  {{"target_token", *nickname}, {"speed_token", value_text}}));
    already.outcome = ModerationOutcome::AlreadyPresent;
    co_return answer(std::move(already));
  }
  // A linked server's operator changes only users here: the owning server applies the change
  // to its own users when the broadcast reaches it.
  if (actor.origin && !local) co_return answer(result_of(ModerationOutcome::Refused));
  if (!is_actor_still_current(context, actor)) co_return answer(result_of(ModerationOutcome::Failed));
  const std::string comment = protocol::decode_wire_text(arguments.comment, actor.utf8).value_or(std::string());
  const auto port = static_cast<std::uint16_t>(word >> 16);
  if (local && speed) {
    auto changing = change_local_speed(context, actor, local->handle, new_speed);
    co_await std::move(changing);
  } else if (local) {
    auto changing = change_local_port(context, actor, *local, port, arguments.value);
    co_await std::move(changing);
  }
  if (is_actor_still_current(context, actor)) {
    const auto& locale = context.notices().locale;
    operator_notices::OperatorNotice notice{.kind = speed ? operator_notices::NoticeKind::speedChange
                                                          : operator_notices::NoticeKind::portChange,
                                            .actor_is_user = true,
                                            .actor = actor.name,
                                            .target = actor.origin ? (*target)->name : *nickname};
    std::string text;
    if (speed) {
      // A relayed change shows the value as its operator typed it, when it reads as text.
      const std::string shown =
          actor.origin ? protocol::decode_wire_text(arguments.value, actor.utf8).value_or(std::to_string(new_speed))
                       : std::to_string(new_speed);
      text = protocol_text::render_alter_speed_wallop_text(locale, actor.name, notice.target, shown);
      operator_notices::add_notice_field(notice, operator_notices::NoticeField::speed, shown);
    } else {
      text = protocol_text::render_alter_port_wallop_text(locale, actor.name, notice.target, port, comment);
      operator_notices::add_notice_field(notice, operator_notices::NoticeField::value, std::to_string(port));
      operator_notices::add_notice_field(notice, operator_notices::NoticeField::reason, comment);
    }
    (void)operator_notices::send_privileged_mutation_notice(context.notices(), kChangeCategory,
                                                            text, std::move(notice));
  }
  co_return AlterUserSettingResult{
      .result = result_of(ModerationOutcome::Applied), .forward_nickname = std::move(*nickname), .value_word = word};
}

}  // namespace korvane::moderation
