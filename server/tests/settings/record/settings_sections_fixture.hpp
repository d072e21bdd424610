#pragma once
// Stored settings sections for the decoding and encoding tests: the sections a valid record
// encodes to, and runtime texts with one key replaced or removed.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "base/json/value_tree.hpp"
#include "settings/record/settings_construction.hpp"
#include "settings/record/settings_decoding.hpp"
#include "settings/record/settings_encoding.hpp"

namespace korvane::open_nap_settings::testing {

// An Argon2id PHC string with the server's own costs (never verified here).
inline const std::string kAcceptedHash =
    "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$" + std::string(43, 'A');

inline constexpr std::string_view kServerIdText = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";

inline OpenNapSettings base_record() {
  ListenerEndpoint endpoint;
  endpoint.port = 8888;
  return new_open_nap_settings({endpoint}, {}, 100, 4096, LoginTimeout{60, 0}, "nap.example",
                               ProtocolLocale::en, false, std::nullopt, 1)
      .value();
}

struct Sections {
  StoredSection listeners;
  StoredSection runtime;
  StoredSection identity;

  std::expected<LoadedOpenNapSettings, OpenNapSettingsError> decode(std::ostream& diagnostics) const {
    return decode_open_nap_settings_sections(listeners, runtime, identity, diagnostics);
  }
};

inline Sections sections_of(const OpenNapSettings& settings, std::int64_t revision = 3) {
  const EncodedSections encoded = encode_open_nap_settings_sections(settings).value();
  return Sections{{encoded.listeners, revision},
                  {encoded.runtime, revision},
                  {"{\"serverId\":\"" + std::string(kServerIdText) + "\"}", 1}};
}

// The runtime text with `key` set to `value`, or removed when there is no value.
inline std::string with_runtime_key(const std::string& runtime, std::string_view key,
                                    std::optional<boost::json::value> value) {
  boost::json::value tree = json::parse_to_value(runtime).value();
  boost::json::object& object = tree.as_object();
  if (value) {
    object[key] = *value;
  } else {
    object.erase(key);
  }
  return json::write_value(tree).value();
}

}  // namespace korvane::open_nap_settings::testing
