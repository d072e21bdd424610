// Internal to rt's own .cpp files: where a waiting task runs.
#pragma once

#include <boost/asio/any_io_executor.hpp>

namespace korvane::rt::detail {

struct WaitOrigin {
  boost::asio::any_io_executor executor;
};

}  // namespace korvane::rt::detail
