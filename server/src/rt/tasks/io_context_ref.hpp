// Where rt starts tasks: the io_context behind a runtime, a context or an executor of one
// (inside a task, its own executor). Used by spawn, TaskSet, run_blocking and block_on.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <concepts>

#include "rt/fatal.hpp"

namespace korvane::rt {

class IoContextRef {
 public:
  IoContextRef(boost::asio::io_context& context) : context_(&context) {}

  // A Runtime, or anything else that exposes its io_context.
  template <class Owner>
    requires requires(Owner& owner) {
      { owner.context() } -> std::same_as<boost::asio::io_context&>;
    }
  IoContextRef(Owner& owner) : context_(&owner.context()) {}

  template <class Allocator, std::uintptr_t Bits>
  IoContextRef(const boost::asio::io_context::basic_executor_type<Allocator, Bits>& executor)
      : context_(&executor.context()) {}

  template <class Inner>
  IoContextRef(const boost::asio::strand<Inner>& strand) : IoContextRef(strand.get_inner_executor()) {}

  // The executors rt hands out: an io_context's own, or a task's strand over it.
  IoContextRef(const boost::asio::any_io_executor& executor) {
    namespace asio = boost::asio;
    using Plain = asio::io_context::executor_type;
    if (const auto* plain = executor.target<Plain>()) {
      context_ = &plain->context();
    } else if (const auto* strand = executor.target<asio::strand<Plain>>()) {
      context_ = &strand->get_inner_executor().context();
    } else {
      fatal("rt tasks run only on an io_context executor or a strand of one");
    }
  }

  boost::asio::io_context& context() const { return *context_; }

 private:
  boost::asio::io_context* context_ = nullptr;
};

// Inside a task, `co_await rt::current_executor` gives the executor the task runs on; an
// IoContextRef converts from it, so code that starts a task beside its own needs no Asio header.
inline constexpr boost::asio::this_coro::executor_t current_executor{};

}  // namespace korvane::rt
