// The coroutine type of every rt task and wait. Kept apart so that headers which only declare
// awaitable functions need no more of Asio than this.
#pragma once

#include <boost/asio/awaitable.hpp>

namespace korvane::rt {

template <class T>
using Awaitable = boost::asio::awaitable<T>;

}  // namespace korvane::rt
