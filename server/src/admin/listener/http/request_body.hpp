#pragma once
// Reading a request's JSON body into its record for a handler, and the plain-text answer to a
// body the reader refused (415, 413, 400 or 422, "text/plain; charset=utf-8"). The refusal text
// can echo what was sent (a mistyped password): it goes back to the requester only and is never
// logged. Also the one way handlers run a store job on the blocking pool.

#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "admin/listener/http/admin_exchange.hpp"
#include "base/json/record_reader.hpp"
#include "base/json/request_body.hpp"
#include "rt/runtime/blocking.hpp"

namespace korvane::admin_http {

// The Content-Type header's text; empty without one.
std::string_view content_type_of(const AdminRequest& request);

AdminResponse plain_text_response(int status, std::string text);
AdminResponse refusal_response(const json::BodyRefusal& refusal);

// The record, or the answer to send instead.
template <json::DeclaredRecord T>
[[nodiscard]] std::expected<T, AdminResponse> read_json_body(const AdminRequest& request) {
  auto read = json::read_request_body<T>(content_type_of(request), request.body);
  if (!read) return std::unexpected(refusal_response(read.error()));
  return std::move(*read);
}

// The document, or none for anything the strict reading refuses (the content type included), for
// routes that answer every such body with one error of their own.
template <json::DeclaredRecord T>
[[nodiscard]] std::optional<T> take_strict_json_body(const AdminRequest& request) {
  if (!json::is_json_content_type(content_type_of(request))) return std::nullopt;
  auto read = json::read_stored<T>(request.body);
  if (!read) return std::nullopt;
  return std::move(*read);
}

// The job's result from the blocking pool; none when the job was lost (it threw or the pool
// refused it), which the routes answer as their store being unavailable.
template <class Job>
rt::Awaitable<std::optional<std::invoke_result_t<Job&>>> run_store_job(Job job) {
  try {
    co_return co_await rt::run_blocking(std::move(job));
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

}  // namespace korvane::admin_http
