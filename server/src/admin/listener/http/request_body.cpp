#include "admin/listener/http/request_body.hpp"

namespace korvane::admin_http {

std::string_view content_type_of(const AdminRequest& request) {
  return request.headers.find("content-type").value_or(std::string_view());
}

AdminResponse plain_text_response(int status, std::string text) {
  AdminResponse reply;
  reply.status = status;
  reply.headers.add("content-type", std::string(json::kRefusalContentType));
  reply.body = std::move(text);
  return reply;
}

AdminResponse refusal_response(const json::BodyRefusal& refusal) {
  return plain_text_response(refusal.status, refusal.text);
}

}  // namespace korvane::admin_http
