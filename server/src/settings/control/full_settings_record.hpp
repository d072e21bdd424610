#pragma once
// The full-settings slot's holder: the whole settings record the running service reads per use,
// replaced whole by each settings save (the apply's full-settings step). Readers take a shared
// reference to the record in force and read it without any lock; a save that lands meanwhile
// changes what the next read sees, never a record a reader already holds. The start-up makes one
// with the record it read and installs it in the settings control's full-settings slot; the
// session runtime context shares it.

#include <functional>
#include <memory>
#include <string>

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

  // Told of every record taken from now on, once it is in force and outside the record's lock,
  // so that the tasks that follow the saved settings (the guild identity among them) see each
  // save. One observer; a later call replaces it.
  using Observer = std::function<void(const std::shared_ptr<const OpenNapSettings>& saved)>;
  void observe(Observer observer);

 private:
  mutable rt::Mutex<std::shared_ptr<const OpenNapSettings>> record_;
  rt::Mutex<Observer> observer_;
};

// This server's name and the name users are shown for it, as saved last: read at each call from
// the record each save replaces, so that a name saved while the server runs counts from the save
// on (in the order of every change made here, and in every notice and whois naming this server).
// The names given are those of a holder without a record (or of a record that is unreadable).
// A copy shares the record.
class SavedServerName {
 public:
  SavedServerName() = default;
  explicit SavedServerName(std::string name, std::string shown = {});
  SavedServerName(std::shared_ptr<const FullSettingsRecord> record, std::string name, std::string shown = {});

  // The server name.
  std::string name() const;
  // The display name, else the server name.
  std::string shown() const;

 private:
  std::shared_ptr<const FullSettingsRecord> record_;
  std::string name_;
  std::string shown_;
};

}  // namespace korvane::open_nap_settings
