#pragma once
// The start-up slots of the settings control: one mutex-protected optional reference per
// running service object that a settings save writes into (channel log, multi-login policy,
// OpenNap TLS runtime, local-to-global settings, channel log and metric retention, session limits, the
// full-settings consumer and the share runtime's pause). Each stays empty until its service
// installs itself at start-up; the service implements the small interface its slot holds. The settings control owns the slots;
// the serve start-up installs, the settings save and the admin handlers read.

#include <cstdint>
#include <memory>
#include <utility>

#include "settings/record/open_nap_settings.hpp"
#include "rt/sync/sync.hpp"

namespace korvane::open_nap_settings {

// What a save writes into each installed service object.
class ChannelLogSwitch {
 public:
  virtual ~ChannelLogSwitch() = default;
  virtual void set_channel_log_enabled(bool enabled) = 0;
};

class MultiLoginPolicy {
 public:
  virtual ~MultiLoginPolicy() = default;
  virtual void set_multi_login_enabled(bool enabled) = 0;
};

class OpenNapTlsRuntime {
 public:
  virtual ~OpenNapTlsRuntime() = default;
  virtual void set_enabled(bool enabled) = 0;
};

// The local-to-global settings as one value: the moderator-only flag in bit 32, the external
// IPv4 address in the low 32 bits with its first octet most significant (0 when absent).
class Local2GlobalSettings {
 public:
  virtual ~Local2GlobalSettings() = default;
  virtual void store(std::uint64_t packed) = 0;
};

class ChannelLogRetention {
 public:
  virtual ~ChannelLogRetention() = default;
  virtual void set_retention_days(std::uint32_t days) = 0;
};

// The days the metric history, audit rows and dated log files are kept (the metric worker).
class MetricRetention {
 public:
  virtual ~MetricRetention() = default;
  virtual void set_metric_retention_days(std::uint32_t days) = 0;
};

class SessionLimits {
 public:
  virtual ~SessionLimits() = default;
  virtual void set_max_sessions(std::uint64_t max_sessions) = 0;
  virtual void set_login_timeout_millis(std::uint64_t millis) = 0;
};

// Whether the share runtime takes new shares; the save's share-limits step sets it from
// `share_search_paused`.
class SharePause {
 public:
  virtual ~SharePause() = default;
  virtual void set_sharing_paused(bool paused) = 0;
};

class FullSettingsConsumer {
 public:
  virtual ~FullSettingsConsumer() = default;
  virtual void accept(OpenNapSettings settings) = 0;
};

// One slot. A poisoned lock keeps the slot as it is: install then drops the new reference and
// read answers nothing.
template <class T>
class StartupSlot {
 public:
  // Stores the reference; the one it replaces is released after the lock is let go.
  void install(std::shared_ptr<T> object) {
    auto replaced = slot_.with([&object](std::shared_ptr<T>& held) {
      std::swap(held, object);
    });
    (void)replaced;
  }

  // A new reference to the installed object; null when the slot is empty or poisoned.
  std::shared_ptr<T> read() const {
    return slot_.with([](std::shared_ptr<T>& held) { return held; }).value_or(nullptr);
  }

  // Runs f on the installed object under the slot's lock; false when the slot is empty or
  // poisoned (f is then not run).
  template <class F>
  bool with_installed(F&& f) const {
    auto done = slot_.with([&f](std::shared_ptr<T>& held) {
      if (!held) return false;
      f(*held);
      return true;
    });
    return done.value_or(false);
  }

 private:
  mutable rt::Mutex<std::shared_ptr<T>> slot_;
};

struct StartupSlots {
  StartupSlot<ChannelLogSwitch> channel_log;
  StartupSlot<MultiLoginPolicy> multi_login_policy;
  StartupSlot<OpenNapTlsRuntime> open_nap_tls_runtime;
  StartupSlot<Local2GlobalSettings> local2global;
  StartupSlot<ChannelLogRetention> channel_log_retention;
  StartupSlot<MetricRetention> metric_retention;
  StartupSlot<SessionLimits> session_limits;
  StartupSlot<FullSettingsConsumer> full_settings;
  StartupSlot<SharePause> share_pause;
};

}  // namespace korvane::open_nap_settings
