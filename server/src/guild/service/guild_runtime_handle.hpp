#pragma once
// How the rest of the server holds the running guild: the service record keeps one handle, the
// admin routes and the start-up tasks clone it (or hold it weakly).

#include <memory>
#include <utility>

#include "guild/service/guild_service.hpp"

namespace korvane::guild {

class GuildRuntimeHandle {
 public:
  explicit GuildRuntimeHandle(std::shared_ptr<GuildService> service) : service_(std::move(service)) {}
  const std::shared_ptr<GuildService>& service() const { return service_; }
  // Keeps the share-query provider for the run (the service holds it weakly).
  void keep_share_query(std::shared_ptr<link_queries::GuildShareQueryHandler> provider) {
    share_query_ = std::move(provider);
  }

 private:
  std::shared_ptr<GuildService> service_;
  std::shared_ptr<link_queries::GuildShareQueryHandler> share_query_;
};

}  // namespace korvane::guild
