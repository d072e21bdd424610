#include "app/runtime/service_settings_control.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "app/runtime/service_record.hpp"
#include "network/client_tls/certificate_status.hpp"
#include "shares/runtime/share_runtime.hpp"

namespace korvane::runtime_bootstrap {
namespace {

// The share runtime's pause as the settings save sets it; a runtime already gone is left alone.
class ShareRuntimePause final : public open_nap_settings::SharePause {
 public:
  explicit ShareRuntimePause(std::weak_ptr<shares::ShareRuntime> runtime) : runtime_(std::move(runtime)) {}
  void set_sharing_paused(bool paused) override {
    if (auto runtime = runtime_.lock()) runtime->set_sharing_paused(paused);
  }

 private:
  std::weak_ptr<shares::ShareRuntime> runtime_;
};

// The local-to-global word the sessions read, as the settings save packs it.
class Local2GlobalWord final : public open_nap_settings::Local2GlobalSettings {
 public:
  explicit Local2GlobalWord(std::shared_ptr<std::atomic<std::uint64_t>> word) : word_(std::move(word)) {}
  void store(std::uint64_t packed) override { word_->store(packed, std::memory_order_release); }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> word_;
};

// The multi-login switch the logins read, as the settings save sets it.
class MultiLoginSwitch final : public open_nap_settings::MultiLoginPolicy {
 public:
  explicit MultiLoginSwitch(std::shared_ptr<std::atomic<bool>> enabled) : enabled_(std::move(enabled)) {}
  void set_multi_login_enabled(bool enabled) override { enabled_->store(enabled, std::memory_order_release); }

 private:
  std::shared_ptr<std::atomic<bool>> enabled_;
};

}  // namespace

open_nap_settings::OpenNapSettingsControl new_service_settings_control(const OpenNapService& service,
                                                                       const db::MainDatabase& database,
                                                                       open_nap_settings::LiveSettingsCells cells) {
  open_nap_settings::OpenNapSettingsControl control(database, service.runtime_settings, std::move(cells));
  auto& slots = control.slots();
  if (service.client_session_limits) slots.session_limits.install(service.client_session_limits);
  // The listeners' certificates and the switch, which every save stores again, for the status route.
  if (service.client_tls) {
    slots.open_nap_tls_runtime.install(std::make_shared<open_nap_tls::ClientTlsCertificateSource>(
        service.client_tls->enabled, service.client_tls->certificates));
  }
  if (service.context.full_settings) slots.full_settings.install(service.context.full_settings);
  if (service.context.multi_login_enabled) {
    slots.multi_login_policy.install(std::make_shared<MultiLoginSwitch>(service.context.multi_login_enabled));
  }
  if (service.context.local2global) slots.local2global.install(std::make_shared<Local2GlobalWord>(service.context.local2global));
  if (service.share_runtime) {
    slots.share_pause.install(std::make_shared<ShareRuntimePause>(std::weak_ptr(service.share_runtime)));
  }
  return control;
}

}  // namespace korvane::runtime_bootstrap
