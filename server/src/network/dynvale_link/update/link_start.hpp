#pragma once
// The link as the service start creates it (the handle over the main database and the chosen
// transport, with the halt code of the stored state), and the console's forced update. Both
// block (the stored state is read).

#include <cstdint>
#include <expected>
#include <memory>

#include "network/dynvale_link/update/link_services.hpp"
#include "network/dynvale_link/update/update_results.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::dynvale_update {

// A failed load of the stored state leaves the halt code unset.
LinkServices new_dynvale_link(db::MainDatabase database, std::shared_ptr<dynvale_client::DynvaleTransport> transport,
                              dynvale_client::DynvaleEndpoints endpoints,
                              external_address::DetectedExternalAddress external,
                              std::shared_ptr<local_ipv6::LocalIpv6> local, ListenerStatusSource listeners);

// NotLinked without an account, a primary host or a host to update; else the forced pass's
// outcome or error.
[[nodiscard]] std::expected<UpdateCode, dynvale_client::DynvaleError> update_now(const LinkServices& services,
                                                                                 std::int64_t now);

}  // namespace korvane::dynvale_update
