#pragma once
// AccountDynvale: the Dynvale handle of the admin routes over the link's stored account: the
// host snapshot while an account with a primary host is stored, the primary host's change, and
// the IPv4 port check through the link's shared limiter (a refusal there is RateLimited, and a
// 429 answer fills it for 600 seconds). Blocking.

#include <memory>

#include "network/dynvale_link/account/dynvale_link.hpp"
#include "network/dynvale_link/dynvale_handle.hpp"

namespace korvane::dynvale_account {

class AccountDynvale final : public dynvale_link::Dynvale {
 public:
  explicit AccountDynvale(std::shared_ptr<const DynvaleLink> link) : link_(std::move(link)) {}
  std::expected<std::optional<dynvale_link::HostSnapshot>, dynvale_link::DynvaleError> host_snapshot() override;
  std::expected<void, dynvale_link::DynvaleError> set_primary_host(std::string_view host) override;
  dynvale_link::PortCheckOutcome check_port(std::uint16_t port, external_address::ExternalAddressState* external) override;

 private:
  std::shared_ptr<const DynvaleLink> link_;
};

}  // namespace korvane::dynvale_account
