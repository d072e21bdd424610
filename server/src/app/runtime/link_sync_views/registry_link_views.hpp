#pragma once
// The production views of the link synchronisation source: the session registry, the
// remote-user directory (whose server ids are the link ids of the servers it learnt, named here
// from its own server records), the channel registry, the share runtime and the login consent
// store. Each answers
// a poisoned lock as a failure and copies what it hands out.

#include <memory>

#include "commands/login/consent/consent_store.hpp"
#include "links/sync/link_sync_views.hpp"
#include "shares/runtime/share_runtime.hpp"
#include "state/channels/membership/registry/channel_registry.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::runtime_bootstrap {

std::shared_ptr<server_link::SessionRegistryView> session_registry_link_view(
    std::shared_ptr<session_registry::SessionRegistry> registry);
std::shared_ptr<server_link::RemoteDirectoryView> remote_directory_link_view(
    std::shared_ptr<remote_user_directory::RemoteUserDirectory> directory);
std::shared_ptr<server_link::ChannelRegistryView> channel_registry_link_view(channel_membership::ChannelRegistry registry);
std::shared_ptr<server_link::ShareRuntimeView> share_runtime_link_view(std::shared_ptr<const shares::ShareRuntime> runtime);
// The share writer's publication word, held with the runtime.
std::shared_ptr<const std::atomic<std::uint64_t>> share_epoch_of(std::shared_ptr<const shares::ShareRuntime> runtime);
// None without a consent store (consent off): every name then reads as not required.
std::shared_ptr<server_link::LoginConsentView> login_consent_link_view(
    std::shared_ptr<const login_consent::ConsentStore> store, login_consent::ConsentSettings settings);

}  // namespace korvane::runtime_bootstrap
