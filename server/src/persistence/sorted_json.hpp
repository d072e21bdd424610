#pragma once
// Compact JSON text with the members of every object ordered by key, for stored documents that
// the schema steps rewrite. Integers keep their exact value. Keeps Boost.JSON out of headers
// beyond a forward declaration.

#include <string>

namespace boost::json {
class value;
}

namespace korvane::persistence {

std::string write_sorted_json(const boost::json::value& value);

}  // namespace korvane::persistence
