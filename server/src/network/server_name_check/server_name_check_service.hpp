#pragma once
// The server-name check service: a cheap-to-copy handle over the main database, the detected
// external address, the local IPv6 selector and the host resolver, with the two verdicts of the
// previous check. `run` reads the settings and the local IPv6 answer on the blocking pool and
// resolves the name within 10 seconds (a lookup still running then is abandoned and counts as
// failed); `record` keeps the new verdicts and writes "KORVANE_SERVER_NAME_MISMATCH ..." or
// "KORVANE_SERVER_NAME_IPV6_MISMATCH ..." when a bad verdict first appears. The admin route
// and the external-address task share one service.

#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <utility>

#include "network/external_address/detected_address.hpp"
#include "network/host_resolution/host_resolution.hpp"
#include "network/local_ipv6/local_ipv6.hpp"
#include "network/server_name_check/server_name_verdict.hpp"
#include "rt/awaitable.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::server_name_check {

inline constexpr auto kLookupLimit = std::chrono::seconds(10);

// A verdict byte behind its own mutex; kNoVerdict at start.
struct VerdictCell {
  std::mutex mutex;
  std::uint8_t value = kNoVerdict;
  std::uint8_t exchange(std::uint8_t next) {
    std::lock_guard lock(mutex);
    return std::exchange(value, next);
  }
};

struct ServerNameCheckService {
  ServerNameCheckService(db::MainDatabase database, external_address::DetectedExternalAddress external,
                         std::shared_ptr<local_ipv6::LocalIpv6> local,
                         std::shared_ptr<host_resolution::HostResolver> resolver);

  db::MainDatabase database;
  external_address::DetectedExternalAddress external;
  std::shared_ptr<local_ipv6::LocalIpv6> local;
  std::shared_ptr<host_resolution::HostResolver> resolver;
  std::shared_ptr<VerdictCell> last_ipv4 = std::make_shared<VerdictCell>();
  std::shared_ptr<VerdictCell> last_ipv6 = std::make_shared<VerdictCell>();

  // None when the settings cannot be read.
  rt::Awaitable<std::optional<ServerNameCheck>> run(std::chrono::milliseconds lookup_limit = kLookupLimit) const;
  // Whether a line was written.
  bool record(const ServerNameCheck& check, std::ostream& diagnostics = std::cerr) const;
};

}  // namespace korvane::server_name_check
