#include "shares/writer/apply_share_command.hpp"

#include "shares/writer/share_apply_handlers.hpp"

namespace korvane::share_writer {
namespace {

// A command answered through its reply slot reports nothing else.
[[nodiscard]] WriterResult<ApplyOutcome> empty_outcome_of(WriterResult<void> done) {
  if (!done) return std::unexpected(done.error());
  return ApplyOutcome{};
}

}  // namespace

WriterResult<ApplyOutcome> apply_share_command(db::Connection& connection, const ShareWriterCommand& command,
                                               const ApplyInputs& inputs) {
  struct Dispatch {
    db::Connection& connection;
    const ApplyInputs& inputs;
    WriterResult<ApplyOutcome> operator()(const EndSession& end) const { return end_share_session(connection, end); }
    WriterResult<ApplyOutcome> operator()(const AdmitShares& admit) const {
      return admit_shares(connection, admit, inputs);
    }
    WriterResult<ApplyOutcome> operator()(const ApplyShares& apply) const {
      return apply_share_rows(connection, apply, inputs.name_filter);
    }
    WriterResult<ApplyOutcome> operator()(const ReadTotals& read) const {
      return empty_outcome_of(read_totals(connection, read));
    }
    WriterResult<ApplyOutcome> operator()(const AttachRoots& attach) const {
      return empty_outcome_of(attach_roots(connection, attach));
    }
    WriterResult<ApplyOutcome> operator()(const PickRoot& pick) const {
      return empty_outcome_of(pick_root(connection, pick));
    }
    WriterResult<ApplyOutcome> operator()(const RemoveRoot& remove) const {
      return empty_outcome_of(remove_root(connection, remove));
    }
    WriterResult<ApplyOutcome> operator()(const Shutdown&) const {
      return std::unexpected(writer_value_error("shutdown-in-batch"));
    }
    WriterResult<ApplyOutcome> operator()(const ReleaseMemory&) const {
      return std::unexpected(writer_value_error("release-in-batch"));
    }
  };
  return std::visit(Dispatch{connection, inputs}, command);
}

}  // namespace korvane::share_writer
