#include "links/sessions/initial_sync/link_initial_sync.hpp"

namespace korvane::server_link {

rt::Awaitable<LinkInitialSyncEnd> link_initial_sync(LinkInitialSyncInputs inputs) {
  (void)inputs;
  co_return LinkInitialSyncEnd::Failed;
}

}  // namespace korvane::server_link
