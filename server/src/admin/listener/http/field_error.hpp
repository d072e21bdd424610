#pragma once
// An error reply that names the request field it refuses and the rule the field broke, beside
// the error id: {"error":"<id>","field":"<camelCase key>","rule":"<word>"} with the rule's bounds
// ("min", "max") when it has them, so that the console can say which field and why. Pure;
// inline, for the routes that refuse a field by its rule.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "admin/listener/http/admin_exchange.hpp"
#include "admin/listener/http/error_body.hpp"
#include "base/json/writer.hpp"

namespace korvane::admin_http {

struct FieldRule {
  std::string_view field;
  std::string_view rule;  // "required", "length", "min-length", "hex-digits", "not-permitted", ...
  std::optional<std::uint64_t> min;
  std::optional<std::uint64_t> max;
};

inline AdminResponse field_error_response(int status, std::string_view error_id, const FieldRule& rule) {
  json::Writer writer;
  writer.begin_object();
  writer.key(error_body_key());
  writer.string(error_id);
  writer.key("field");
  writer.string(rule.field);
  writer.key("rule");
  writer.string(rule.rule);
  if (rule.min) {
    writer.key("min");
    writer.unsigned_int(*rule.min);
  }
  if (rule.max) {
    writer.key("max");
    writer.unsigned_int(*rule.max);
  }
  writer.end_object();
  // The ids, fields and rules are ASCII words chosen by the server.
  return AdminResponse::json(status, writer.finish().value_or(std::string()));
}

}  // namespace korvane::admin_http
