#pragma once
// Settings encoding: the texts of the two sections that change after bootstrap, written from a
// whole record in the form decoding reads back. The second endpoint list and the three toggles
// live nowhere here; the identity section is written only at bootstrap. Pure; the saves, the
// bootstrap and the FaceNap import call it.

#include <expected>
#include <string>

#include "settings/record/open_nap_settings.hpp"
#include "settings/documents/runtime_document.hpp"

namespace korvane::open_nap_settings {

struct EncodedSections {
  std::string listeners;  // the 'open_nap_listeners' text
  std::string runtime;    // the 'open_nap_runtime' text
};

// The runtime document of a record: every stored field; the invite alias always written, the
// older alias forms and the per-second login limit never; allowShare the negation of the
// search pause; the reserved keys derived from the labels. InvalidSettings when the login
// timeout in milliseconds does not fit 64 bits.
[[nodiscard]] std::expected<RuntimeDocument, OpenNapSettingsError> runtime_document_of(
    const OpenNapSettings& settings);

// Both texts, or InvalidSettings (the millisecond overflow above, or a writer failure).
[[nodiscard]] std::expected<EncodedSections, OpenNapSettingsError>
encode_open_nap_settings_sections(const OpenNapSettings& settings);

}  // namespace korvane::open_nap_settings
