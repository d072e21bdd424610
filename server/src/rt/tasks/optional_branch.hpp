// A branch that may be absent: a select over a fixed set of branches where some sources exist
// only part of the time (a subscription not made). An absent branch is never ready and
// registers nothing, so the select waits on the others.
#pragma once

#include <optional>
#include <utility>

#include "rt/tasks/branch.hpp"

namespace korvane::rt {

template <Branch B>
class OptionalBranch {
 public:
  using Output = typename B::Output;

  OptionalBranch() = default;
  explicit OptionalBranch(B branch) : inner_(std::move(branch)) {}

  std::optional<Output> poll(detail::PollContext& cx) {
    if (!inner_) return std::nullopt;
    return inner_->poll(cx);
  }

 private:
  std::optional<B> inner_;
};

}  // namespace korvane::rt
