#include "persistence/sorted_json.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <fmt/core.h>

namespace korvane::persistence {
namespace {

void write(const boost::json::value& value, std::string& out) {
  if (const auto* object = value.if_object()) {
    std::vector<const boost::json::key_value_pair*> members;
    for (const auto& member : *object) members.push_back(&member);
    std::ranges::sort(members, {}, [](const auto* m) { return m->key(); });
    out.push_back('{');
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i > 0) out.push_back(',');
      out += boost::json::serialize(boost::json::string(members[i]->key()));
      out.push_back(':');
      write(members[i]->value(), out);
    }
    out.push_back('}');
  } else if (const auto* array = value.if_array()) {
    out.push_back('[');
    for (std::size_t i = 0; i < array->size(); ++i) {
      if (i > 0) out.push_back(',');
      write((*array)[i], out);
    }
    out.push_back(']');
  } else if (const auto* real = value.if_double()) {
    // The shortest form that reads back to the same value; JSON has no NaN or infinity.
    out += std::isfinite(*real) ? fmt::format("{}", *real) : std::string("null");
  } else {
    out += boost::json::serialize(value);
  }
}

}  // namespace

std::string write_sorted_json(const boost::json::value& value) {
  std::string out;
  write(value, out);
  return out;
}

}  // namespace korvane::persistence
