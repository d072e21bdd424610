#pragma once
// The secrets a change request gave that equal the stored ones, as its handler found them: a
// layer that records the change puts an empty one into the request's own extensions, the
// handler names in it the request keys whose secret it kept as stored, and the layer does not
// record those as changed. Only names, never a secret. Pure.

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "admin/listener/http/admin_exchange.hpp"

namespace korvane::admin_http {

struct UnchangedSecrets {
  std::vector<std::string> keys;  // request keys, such as "password"
  bool holds(std::string_view key) const { return std::ranges::find(keys, key) != keys.end(); }
};

// Where the handler of this request names the secrets it kept; null when no layer asked.
inline std::shared_ptr<UnchangedSecrets> unchanged_secrets(const AdminRequest& request) {
  return request.extension<UnchangedSecrets>();
}

}  // namespace korvane::admin_http
