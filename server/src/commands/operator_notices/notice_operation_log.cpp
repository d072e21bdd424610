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

 private:
  operation_log::OperationLog log_;
};

}  // namespace

std::shared_ptr<OperationLog> notice_operation_log(operation_log::OperationLog log) {
  if (!log) return nullptr;
  return std::make_shared<NoticeOperationLog>(std::move(log));
}

}  // namespace korvane::operator_notices
