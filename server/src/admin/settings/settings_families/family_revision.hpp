#pragma once
// The family revision layer: in front of the tracked settings family paths it shows the client
// a revision computed from the family's own reply document instead of the record revision that
// every family's save raises, takes that revision back in If-Match, checks it against the
// family's current document and forwards the PUT with the record revision, reading again when
// only the record revision moved (another family was saved in between). Every other path, and
// every method but GET and PUT, passes through untouched. Stateless; installed once on the
// administration router inside the authentication layer.

#include <array>
#include <boost/json/fwd.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

#include "admin/listener/http/admin_exchange.hpp"
#include "rt/awaitable.hpp"

namespace korvane::admin_settings_families {

// The bytes the layer collects of a PUT body or of a reply it reads.
inline constexpr std::size_t kFamilyBodyLimit = 4 * 1024 * 1024;
// Reads of the family document and forwarded PUTs per client PUT.
inline constexpr int kFamilyRevisionAttempts = 5;

// The family paths the layer covers, matched exactly against the path without its query.
extern const std::array<std::string_view, 29> kTrackedFamilyPaths;
bool is_tracked_family_path(std::string_view path);

// The family revision of a document: the document without its top-level `revision` key,
// written compactly with keys sorted at every level, SHA-256, the first 8 bytes big-endian,
// the low 53 bits; 0 becomes 1.
std::uint64_t compute_family_revision(const boost::json::value& document);

// A 200 reply whose body is a JSON object with an unsigned `revision`: the same reply with the
// family revision in `revision`, the keys sorted and any Content-Length dropped. A body that
// cannot be collected within the limit: 500 with an empty body. Anything else: unchanged.
rt::Awaitable<admin_http::AdminResponse> rewrite_family_revision(admin_http::AdminResponse reply);

// The layer itself, as an admin router layer.
rt::Awaitable<admin_http::AdminResponse> family_revision_layer(admin_http::AdminRequest request,
                                                               admin_http::AdminService next);

}  // namespace korvane::admin_settings_families
