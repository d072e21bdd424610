#include "commands/operator_notices/notice_operation_log.hpp"

#include "state/observability/operation_log/operation_events.hpp"

namespace korvane::operator_notices {
namespace {

class NoticeOperationLog final : public OperationLog {
 public:
  explicit NoticeOperationLog(operation_log::OperationLog log) : log_(std::move(log)) {}
  void record_admin_action_event(std::string_view console_nickname, std::optional<std::uint64_t> category,
                                 std::string_view text, std::optional<OperatorNotice> notice) override {
    std::optional<std::string> display;
    if (notice) display = operator_notice_json(*notice);
    operation_log::record_user_mode_notice(*log_, console_nickname, category, text, std::move(display));
  }
  void record_link_event(LinkEventGroup group, std::string_view text, std::optional<OperatorNotice> notice) override {
    static_assert(static_cast<int>(LinkEventGroup::RelayedNotice) ==
                  static_cast<int>(operation_log::LinkEventGroup::RelayedNotice));
    operation_log::LinkEvent event;
    event.group = static_cast<operation_log::LinkEventGroup>(group);
    event.notice = std::string(text);
    if (notice) {
      if (notice->actor_is_user) event.actor = notice->actor;
      event.display_json = operator_notice_json(*notice);
    }
    const std::string key(operation_log::message_key_of(event));
    if (operation_log::record_operation_event(*log_, std::move(event)) != operation_log::kRecorded) {
      operation_log::write_degraded_line(key);
    }
  }

 private:
  operation_log::OperationLog log_;
};

}  // namespace

std::shared_ptr<OperationLog> notice_operation_log(operation_log::OperationLog log) {
  if (!log) return nullptr;
  return std::make_shared<NoticeOperationLog>(std::move(log));
}

}  // namespace korvane::operator_notices
