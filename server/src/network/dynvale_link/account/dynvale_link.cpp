#include "network/dynvale_link/account/dynvale_link.hpp"

#include <iostream>

#include "network/dynvale_link/client/machine_id.hpp"

namespace korvane::dynvale_account {

DynvaleLink::DynvaleLink(db::MainDatabase database, std::shared_ptr<dynvale_client::DynvaleTransport> transport,
                         dynvale_client::DynvaleEndpoints endpoints, DynvaleLinkOptions options)
    : database_(std::move(database)),
      transport_(std::move(transport)),
      endpoints_(std::move(endpoints)),
      machine_id_(options.machine_id ? std::move(options.machine_id)
                                     : std::function<std::optional<std::string>()>([] {
                                         return dynvale_client::read_machine_id();
                                       })),
      diagnostics_(options.diagnostics ? options.diagnostics : &std::cerr) {}

void DynvaleLink::write_line(std::string_view line) const {
  *diagnostics_ << line << '\n';
  diagnostics_->flush();
}

std::optional<UpdateCode> DynvaleLink::halt_reason() const {
  std::lock_guard lock(status_mutex_);
  return halt_reason_;
}

void DynvaleLink::publish_halt_reason(std::optional<UpdateCode> reason) const {
  std::lock_guard lock(status_mutex_);
  halt_reason_ = reason;
}

}  // namespace korvane::dynvale_account
