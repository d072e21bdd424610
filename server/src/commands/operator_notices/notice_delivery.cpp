#include "commands/operator_notices/notice_delivery.hpp"

#include <algorithm>
#include <cstdio>

#include "encoded_text_cut.hpp"
#include "frame.hpp"
#include "name_key.hpp"
#include "protocol/text/catalog.hpp"
#include "state/channels/notices/console_channel_view.hpp"
#include "state/session_registry/delivery/delivery.hpp"
#include "wire_text.hpp"

namespace korvane::operator_notices {
namespace {

using session_registry::RecipientSnapshot;

bool is_console(const RecipientSnapshot& recipient) {
  return recipient.identity.level == session_registry::kLevelConsole;
}

void degraded(const NoticeDeliveryContext& context, std::string_view code, std::string_view stage) {
  std::string line(code);
  line += ' ';
  line += stage;
  write_diagnostic(context.diagnostics, line);
}

// The frame of one encoding, built on first use and shared by every recipient of that encoding.
struct EncodedCopy {
  bool tried = false;
  std::optional<protocol::Bytes> frame;
  std::string_view failure;  // the stage word when no frame could be built
};

EncodedCopy build_copy(const NoticeDeliveryContext& context, std::string_view text, bool utf8) {
  EncodedCopy copy{.tried = true, .frame = std::nullopt, .failure = {}};
  auto encoded = protocol::encode_wire_text(text, utf8);
  if (!encoded) {
    copy.failure = "wallop-encoding";
    return copy;
  }
  const std::string_view bytes = encoded->view();
  const std::size_t fitted = fit_text_to_budget(bytes, context.max_payload, utf8);
  if (fitted == 0 && !bytes.empty()) {
    copy.failure = "wallop-frame";
    return copy;
  }
  auto frame = protocol::encode_error_message(bytes.substr(0, fitted), context.max_payload);
  if (!frame) {
    copy.failure = "wallop-frame";
    return copy;
  }
  copy.frame = std::move(*frame);
  return copy;
}

bool deliver_with_selection(const NoticeDeliveryContext& context, std::optional<std::uint64_t> category,
                            std::uint64_t mask, std::string_view text, std::string_view code,
                            std::optional<OperatorNotice> notice) {
  const RecipientList recipients = context.registry->collect_category_wallop_recipients(mask);
  return deliver_operator_notice(context, category, recipients, text, code, std::move(notice));
}

}  // namespace

void write_diagnostic(const DiagnosticWriter& writer, std::string_view line) {
  if (writer) {
    writer(line);
    return;
  }
  std::string out(line);
  out += '\n';
  std::fputs(out.c_str(), stderr);
}

std::size_t fit_text_to_budget(std::string_view encoded, std::size_t budget, bool utf8) {
  return encoding::truncate_encoded_text(encoded, budget, utf8).size();
}

std::string console_nickname(const NoticeDeliveryContext& context) {
  if (!context.console_nick) return {};
  return context.console_nick->name.with([](const std::string& name) { return name; }).value_or(std::string());
}

protocol::Bytes console_notice_copy(const protocol::Bytes& frame, std::string_view record, std::size_t max_payload) {
  if (record.empty()) return frame;
  std::string both(frame.view());
  if (!protocol::append_frame(both, channel_notifications::kConsoleNoticeRecordType, record, max_payload)) return frame;
  return protocol::Bytes::copy_of(both);
}

namespace {

bool is_own_registration(const OperatorNotice& notice) {
  return notice.kind == NoticeKind::register_ && notice.actor_is_user &&
         encoding::lowercase_chars(notice.actor) == encoding::lowercase_chars(notice.target);
}

// Only the console user's own notices are the operator's (or those of the user it acts for): a
// notice another operator's command gave on the way (an expired ban, a user's own cloak) names no one.
void name_acting_operator(const NoticeDeliveryContext& context, OperatorNotice& notice) {
  if (context.acting_operator.empty() || !notice.actor_is_user) return;
  const std::string acting_for = context.acting_for.empty() ? console_nickname(context) : context.acting_for;
  if (encoding::lowercase_chars(notice.actor) != encoding::lowercase_chars(acting_for)) return;
  add_notice_field(notice, NoticeField::operator_, context.acting_operator);
}

}  // namespace

bool deliver_operator_notice(const NoticeDeliveryContext& context, std::optional<std::uint64_t> category,
                             const RecipientList& recipients, std::string_view text, std::string_view code,
                             std::optional<OperatorNotice> notice) {
  if (notice) name_acting_operator(context, *notice);
  // The console user's copy carries the record, as the operation log keeps it.
  std::string record;
  if (notice && recipients && std::ranges::any_of(*recipients, is_console)) {
    OperatorNotice attributed = *notice;
    if (!is_own_registration(attributed)) attribute_notice_actor(attributed, context.server_name.name());
    record = operator_notice_json(attributed);
  }
  if (context.operation_log) {
    // A user's registration of its own name is the user's doing; any other notice is kept as the
    // console user's record.
    const bool own_registration = notice && is_own_registration(*notice);
    const std::string nickname = own_registration ? notice->actor : console_nickname(context);
    if (notice && !own_registration) attribute_notice_actor(*notice, context.server_name.name());
    context.operation_log->record_admin_action_event(nickname, category, text, std::move(notice));
  }
  if (!recipients) {
    degraded(context, code, "wallop-recipients");
    return false;
  }
  bool success = true;
  EncodedCopy copies[2];  // [0] CP932, [1] UTF-8
  for (const RecipientSnapshot& recipient : *recipients) {
    const bool utf8 = recipient.identity.utf8_text;
    EncodedCopy& copy = copies[utf8 ? 1 : 0];
    if (!copy.tried) copy = build_copy(context, text, utf8);
    if (!copy.frame) {
      degraded(context, code, copy.failure);
      success = false;
      continue;
    }
    const std::vector<RecipientSnapshot> one{recipient};
    const auto counts = session_registry::fan_out_frame(
        one, is_console(recipient) ? console_notice_copy(*copy.frame, record, context.max_payload) : *copy.frame);
    if (counts.stale != 0 || counts.queue_full != 0 || counts.closed != 0) {
      degraded(context, code, "wallop-delivery");
      success = false;
    }
  }
  return success;
}

bool deliver_operator_notice_to_level(const NoticeDeliveryContext& context, std::uint64_t mask, std::string_view text,
                                      std::string_view code, std::optional<OperatorNotice> notice) {
  return deliver_with_selection(context, mask, mask, text, code, std::move(notice));
}

void send_ghost_notice(const NoticeDeliveryContext& context, std::string_view text, OperatorNotice notice) {
  (void)deliver_operator_notice(context, notice_category::kKill, context.registry->collect_kill_notice_recipients(),
                                text, "KORVANE_GHOST_DEGRADED", std::move(notice));
}

void send_cloak_notice(const NoticeDeliveryContext& context, std::string_view user_name, bool cloaked,
                       std::string_view actor) {
  const std::string text = protocol_text::render_protocol_text(
      cloaked ? protocol_text::Key::CLOAKED : protocol_text::Key::UNCLOAKED, context.locale,
      {{"username", user_name}});
  OperatorNotice notice{.kind = cloaked ? NoticeKind::cloak : NoticeKind::cloakClear,
                        .actor_is_user = true,
                        .actor = std::string(actor),
                        .target = std::string(user_name),
                        .fields = {}};
  (void)deliver_operator_notice(context, notice_category::kCloak, context.registry->collect_cloak_notice_recipients(),
                                text, "KORVANE_CLOAK_DEGRADED", std::move(notice));
}

void send_chat_flood_notice(const NoticeDeliveryContext& context, std::string_view text, OperatorNotice notice) {
  (void)deliver_operator_notice_to_level(context, notice_category::kFlood, text, "KORVANE_CHAT_FLOOD_DEGRADED",
                                         std::move(notice));
}

void send_level_wallop(const NoticeDeliveryContext& context, std::string_view text, OperatorNotice notice) {
  (void)deliver_operator_notice(context, notice_category::kLevel, context.registry->collect_level_wallop_recipients(),
                                text, "KORVANE_LEVEL_WALLOP_DEGRADED", std::move(notice));
}

void send_muzzle_notice(const NoticeDeliveryContext& context, std::string_view text, OperatorNotice notice) {
  (void)deliver_operator_notice(context, notice_category::kMuzzle,
                                context.registry->collect_muzzle_notice_recipients(), text,
                                "KORVANE_USER_MUZZLE_DEGRADED", std::move(notice));
}

void send_friend_notice(const NoticeDeliveryContext& context, std::string_view text, OperatorNotice notice) {
  (void)deliver_operator_notice_to_level(context, notice_category::kMfriend, text, "KORVANE_FRIEND_NOTICE_DEGRADED",
                                         std::move(notice));
}

void send_config_variable_wallop(const NoticeDeliveryContext& context, std::string_view text, OperatorNotice notice) {
  (void)deliver_operator_notice_to_level(context, notice_category::kVar, text,
                                         "KORVANE_CONFIG_VARIABLE_WALLOP_DEGRADED", std::move(notice));
}

void send_friend_change_notice(bool notify, const NoticeDeliveryContext& context, protocol_text::ProtocolLocale locale,
                               const FriendChange& change) {
  if (!notify) return;
  const std::string text = protocol_text::render_protocol_text(
      change.added ? protocol_text::Key::FRIEND_ADDED : protocol_text::Key::FRIEND_REMOVED, locale,
      {{"actor", change.actor}, {"target", change.target}});
  OperatorNotice notice{.kind = change.added ? NoticeKind::friendAdd : NoticeKind::friendRemove,
                        .actor_is_user = true,
                        .actor = change.actor,
                        .target = change.target,
                        .fields = {}};
  (void)deliver_operator_notice_to_level(context, notice_category::kMfriend, text, "KORVANE_FRIEND_NOTICE_DEGRADED",
                                         std::move(notice));
}

bool send_privileged_mutation_notice(const NoticeDeliveryContext& context, std::optional<std::uint64_t> category,
                                     std::string_view text, OperatorNotice notice) {
  return deliver_with_selection(context, category, category.value_or(0), text,
                                "KORVANE_PRIVILEGED_TARGET_MUTATION_DEGRADED", std::move(notice));
}

std::uint64_t send_operator_category_report(const NoticeDeliveryContext& context, std::string_view text,
                                            std::uint64_t mask, std::string_view record) {
  const auto add = [&](std::atomic<std::uint64_t> ReportDeliveryCounters::*counter, std::uint64_t value) {
    if (context.report_counters && value != 0) ((*context.report_counters).*counter).fetch_add(value);
  };
  if (!context.registry) return 0;
  const RecipientList recipients = context.registry->collect_category_wallop_recipients(mask);
  if (!recipients) {
    add(&ReportDeliveryCounters::snapshot_failures, 1);
    return 0;
  }
  std::uint64_t delivered = 0;
  for (const RecipientSnapshot& recipient : *recipients) {
    const auto encoded = protocol::encode_wire_text(text, recipient.identity.utf8_text);
    if (!encoded) continue;
    auto frame = protocol::encode_error_message(encoded->view(), context.max_payload);
    if (!frame) continue;
    const std::vector<RecipientSnapshot> one{recipient};
    const auto counts = session_registry::fan_out_frame(
        one, is_console(recipient) ? console_notice_copy(*frame, record, context.max_payload) : *frame);
    add(&ReportDeliveryCounters::attempted, counts.attempted);
    add(&ReportDeliveryCounters::delivered, counts.enqueued);
    add(&ReportDeliveryCounters::skipped, counts.stale);
    add(&ReportDeliveryCounters::closed, counts.closed);
    add(&ReportDeliveryCounters::full, counts.queue_full);
    if (counts.stale != 0 || counts.closed != 0 || counts.queue_full != 0) {
      add(&ReportDeliveryCounters::deliveries_with_problems, 1);
    }
    delivered += counts.enqueued;
  }
  return delivered;
}


}  // namespace korvane::operator_notices
