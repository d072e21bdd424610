#pragma once
// The cost benchmark's tail part: searches that match nothing (100 clients) and private messages
// (100 pairs), one request in flight a client (request_loop.hpp), first paced at a rate the
// server keeps up with, then back to back; of each, the p50, p99 and p99.9 of a request's time,
// the rate and the processor time per operation, on the server and on the loopback floor driven
// alike in the same round, and the server's figures over the floor's.

#include <functional>
#include <map>
#include <string>

#include "load_bench_server.hpp"

namespace korvane::bench_support {

using CostFigures = std::map<std::string, double>;

// `start` starts the build's server on a fresh data root (the cost benchmark's settings).
bool measure_tail(const std::string& binary,
                  const std::function<bool(LoadBenchServer&, const std::string&, const std::string&)>& start,
                  CostFigures& figures);

}  // namespace korvane::bench_support
