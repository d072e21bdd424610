#include "admin/listener/http/error_body.hpp"

#include "base/json/writer.hpp"

namespace korvane::admin_http {

std::string error_body_key() { return "error"; }

std::string write_error_body(std::string_view error_id) {
  json::Writer writer;
  writer.begin_object();
  writer.key(error_body_key());
  writer.string(error_id);
  writer.end_object();
  // Error ids are ASCII words chosen by the server.
  return writer.finish().value_or(std::string());
}

AdminResponse error_response(int status, std::string_view error_id) {
  return AdminResponse::json(status, write_error_body(error_id));
}

}  // namespace korvane::admin_http
