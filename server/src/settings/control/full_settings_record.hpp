#pragma once
// The full-settings slot's holder: the whole settings record the running service reads per use,
// replaced whole by each settings save (the apply's full-settings step). Readers take a shared
// reference to the record in force and read it without any lock; a save that lands meanwhile
// changes what the next read sees, never a record a reader already holds. The start-up makes one
// with the record it read and installs it in the settings control's full-settings slot; the
// session runtime context shares it.

#include <memory>

#include "settings/control/startup_slots.hpp"
#include "settings/record/open_nap_settings.hpp"
#include "rt/sync/sync.hpp"

namespace korvane::open_nap_settings {

class FullSettingsRecord final : public FullSettingsConsumer {
 public:
  explicit FullSettingsRecord(std::shared_ptr<const OpenNapSettings> start);

  // Takes the saved record as the one in force; a poisoned lock keeps the old one.
  void accept(OpenNapSettings settings) override;
  // The record in force; null when the lock is poisoned.
  std::shared_ptr<const OpenNapSettings> current() const;

 private:
  mutable rt::Mutex<std::shared_ptr<const OpenNapSettings>> record_;
};

}  // namespace korvane::open_nap_settings
