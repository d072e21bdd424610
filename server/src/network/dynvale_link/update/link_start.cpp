#include "network/dynvale_link/update/link_start.hpp"

#include "network/dynvale_link/account/link_state.hpp"
#include "network/dynvale_link/update/update_pass.hpp"

namespace korvane::dynvale_update {

LinkServices new_dynvale_link(db::MainDatabase database, std::shared_ptr<dynvale_client::DynvaleTransport> transport,
                              dynvale_client::DynvaleEndpoints endpoints,
                              external_address::DetectedExternalAddress external,
                              std::shared_ptr<local_ipv6::LocalIpv6> local, ListenerStatusSource listeners) {
  auto link = std::make_shared<dynvale_account::DynvaleLink>(std::move(database), std::move(transport),
                                                              std::move(endpoints));
  if (auto state = dynvale_account::load_link_state(*link)) {
    link->publish_halt_reason(dynvale_account::halt_reason(*state));
  }
  return LinkServices{std::move(link), std::move(external), std::move(local), std::move(listeners)};
}

std::expected<UpdateCode, dynvale_client::DynvaleError> update_now(const LinkServices& services, std::int64_t now) {
  auto state = dynvale_account::load_link_state(*services.link);
  if (!state) return std::unexpected(std::move(state.error()));
  if (!state->account || !state->primary) return std::unexpected(dynvale_client::DynvaleErrorKind::NotLinked);
  auto outcome = run_update_pass(services, now, PassKind::Forced);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (!*outcome) return std::unexpected(dynvale_client::DynvaleErrorKind::NotLinked);
  return **outcome;
}

}  // namespace korvane::dynvale_update
