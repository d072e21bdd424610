#include "rt/tasks/task_strand.hpp"

namespace korvane::rt {
namespace {

namespace asio = boost::asio;

// On a context one thread runs: the strand its tasks share. Made after the context's strand
// service (its constructor makes the strand), so it is shut down and destroyed before it.
class SharedTaskStrand final : public asio::execution_context::service {
 public:
  using key_type = SharedTaskStrand;
  static inline asio::execution_context::id id;

  explicit SharedTaskStrand(asio::execution_context& owner)
      : asio::execution_context::service(owner),
        strand_(asio::make_strand(static_cast<asio::io_context&>(owner))) {}

  const TaskStrand& strand() const { return strand_; }

 private:
  void shutdown() override {}

  const TaskStrand strand_;
};

}  // namespace

void share_task_strand(asio::io_context& context) {
  if (!asio::has_service<SharedTaskStrand>(context)) (void)asio::make_service<SharedTaskStrand>(context);
}

TaskStrand task_strand(asio::io_context& context) {
  if (asio::has_service<SharedTaskStrand>(context)) return asio::use_service<SharedTaskStrand>(context).strand();
  return asio::make_strand(context);
}

}  // namespace korvane::rt
