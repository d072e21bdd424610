#pragma once
// OpenNapSettingsControl: the shared handle through which the settings handlers reach the main
// database and the running service's live settings. Cheap to copy; every copy shares the same
// cells. It holds, in order: the MainDatabase handle, the sender through which a new runtime
// configuration and server name reach the running OpenNap service, the live cells, the eight
// start-up slots, the applied-revision counter and the record the settings reads decoded last.
// Handlers read the record from the database on every request; the decoded record only spares a
// read that finds the stored texts unchanged their decoding. The serve start-up builds it; the
// admin server hands a copy to every settings handler.

#include <atomic>
#include <cstdint>
#include <expected>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "settings/control/client_protocol_settings.hpp"
#include "settings/control/live_cells.hpp"
#include "settings/control/startup_slots.hpp"
#include "settings/record/open_nap_settings.hpp"
#include "settings/record/settings_decoding.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::open_nap_settings {

// What the running OpenNap service takes with each save: the client settings of the saved
// revision and the server name.
struct RuntimeConfiguration {
  ClientProtocolSettings settings;
  std::string server_name;
};

// The sending side of the OpenNap service's runtime-configuration channel. An offer is kept
// only when its revision is higher than the revision the channel holds (an older configuration
// never replaces a newer one), and then wakes the channel's watchers; answers whether it was
// kept. Implemented by the running service.
class RuntimeConfigurationSender {
 public:
  virtual ~RuntimeConfigurationSender() = default;
  virtual bool offer(RuntimeConfiguration configuration) = 0;
  // The configuration in force; none from a sender that keeps none.
  virtual std::optional<RuntimeConfiguration> current_configuration() const { return std::nullopt; }
};

// InvalidSettings for a server name with a control character; otherwise whether the channel
// kept the offer.
[[nodiscard]] std::expected<bool, OpenNapSettingsError> publish_runtime_configuration(
    RuntimeConfigurationSender& sender, ClientProtocolSettings settings, std::string server_name);

// What a settings record is decoded from: the listener, runtime and identity sections as stored
// and the three switches kept in sections of their own.
struct DecodedRecordSource {
  std::array<StoredSection, 3> sections;
  std::array<bool, 3> toggles{};
};
bool operator==(const DecodedRecordSource& a, const DecodedRecordSource& b);

// The record a read decoded last, with what it was decoded from. Decoding is a pure function of
// that source, so a read that finds the same texts and switches takes the held record instead.
// Safe from any thread.
class DecodedRecordCache {
 public:
  // The held record when it was decoded from `source`; null otherwise.
  [[nodiscard]] std::shared_ptr<const LoadedOpenNapSettings> find(const DecodedRecordSource& source) const;
  // Holds `loaded` as the record decoded from `source`, in place of the one held.
  void keep(DecodedRecordSource source, std::shared_ptr<const LoadedOpenNapSettings> loaded);

 private:
  struct Entry {
    DecodedRecordSource source;
    std::shared_ptr<const LoadedOpenNapSettings> loaded;
  };
  mutable std::mutex mutex_;
  std::shared_ptr<const Entry> held_;
};

class OpenNapSettingsControl {
 public:
  // `sender` may be null until the OpenNap service runs; nothing is published then.
  OpenNapSettingsControl(db::MainDatabase database,
                         std::shared_ptr<RuntimeConfigurationSender> sender,
                         LiveSettingsCells cells = {});

  const db::MainDatabase& database() const { return shared_->database; }
  RuntimeConfigurationSender* runtime_configuration_sender() const { return shared_->sender.get(); }
  const LiveSettingsCells& cells() const { return shared_->cells; }
  // Install and read operations of the start-up slots.
  StartupSlots& slots() const { return shared_->slots; }

  std::uint64_t applied_revision() const {
    return shared_->applied_revision.load(std::memory_order_acquire);
  }
  // Raises the counter to `revision` unless it already holds a higher one.
  void raise_applied_revision(std::uint64_t revision) const;
  // The record the settings reads decoded last.
  DecodedRecordCache& decoded_records() const { return shared_->decoded_records; }

 private:
  struct Shared {
    db::MainDatabase database;
    std::shared_ptr<RuntimeConfigurationSender> sender;
    LiveSettingsCells cells;
    StartupSlots slots;
    std::atomic<std::uint64_t> applied_revision{0};
    DecodedRecordCache decoded_records;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace korvane::open_nap_settings
