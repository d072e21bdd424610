#pragma once
// A settings record as the keys of its two stored documents (the listener document and the
// runtime document) in one JSON object, and the equality of two stored values by which the
// review tells a changed setting. Pure. Includes Boost.JSON: only the review's sources use it.

#include <expected>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "settings/record/open_nap_settings.hpp"

namespace korvane::facenap_review {

// Every top-level key of the listener document and then of the runtime document, as stored; a
// key of both keeps the runtime document's value. InvalidSettings when the record cannot be
// encoded or a document is not a JSON object.
[[nodiscard]] std::expected<boost::json::object, open_nap_settings::OpenNapSettingsError>
flatten_settings_documents(const open_nap_settings::OpenNapSettings& settings);

// The same kind and: both null, equal booleans, numbers of the same representation (signed,
// unsigned or floating) with equal values (NaN equal to nothing), strings equal byte for byte,
// arrays of pairwise equal elements, objects with the same keys and equal values.
bool settings_values_equal(const boost::json::value& a, const boost::json::value& b);

}  // namespace korvane::facenap_review
