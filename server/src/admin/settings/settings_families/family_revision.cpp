#include "admin/settings/settings_families/family_revision.hpp"


#include <algorithm>
#include <boost/json/value.hpp>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "admin/settings/settings_families/settings_frame.hpp"
#include "ascii_case.hpp"
#include "base/json/document_revision.hpp"
#include "base/json/value_tree.hpp"

namespace korvane::admin_settings_families {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using admin_http::HeaderFields;

void remove_headers(HeaderFields& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers.fields, [&](const auto& field) {
    return std::ranges::any_of(names,
                               [&](std::string_view name) { return encoding::equal_ignoring_ascii_case(field.first, name); });
  });
}

// The reply's whole body (its pieces collected when it streams); none past the limit.
rt::Awaitable<std::optional<std::string>> collect_body(AdminResponse& reply) {
  if (!reply.body_stream) {
    if (reply.body.size() > kFamilyBodyLimit) co_return std::nullopt;
    co_return std::move(reply.body);
  }
  std::string body;
  while (auto piece = co_await reply.body_stream()) {
    if (body.size() + piece->size() > kFamilyBodyLimit) co_return std::nullopt;
    body += *piece;
  }
  reply.body_stream = nullptr;
  co_return body;
}

// The document's `revision` when it is an object holding an unsigned integer there.
std::optional<std::uint64_t> record_revision(const boost::json::value& document) {
  const auto* object = document.if_object();
  if (!object) return std::nullopt;
  const auto found = object->find("revision");
  if (found == object->end()) return std::nullopt;
  if (const auto* value = found->value().if_uint64()) return *value;
  if (const auto* value = found->value().if_int64(); value && *value >= 0) return static_cast<std::uint64_t>(*value);
  return std::nullopt;
}

// The reply's family document: parsed, with its record revision. Distinguishes a body that
// could not be collected (none) from one that is no such document (a document without revision).
struct ReadDocument {
  std::optional<boost::json::value> document;
  std::optional<std::uint64_t> revision;
};

rt::Awaitable<std::optional<ReadDocument>> read_document(AdminResponse& reply) {
  auto body = co_await collect_body(reply);
  if (!body) co_return std::nullopt;
  reply.body = std::move(*body);
  ReadDocument read;
  if (auto parsed = json::parse_to_value(reply.body)) {
    read.revision = record_revision(*parsed);
    read.document = std::move(*parsed);
  }
  co_return read;
}

// The rewrite of a family reply depends on the reply's text alone, so the latest rewrites are
// kept by their text: a family read again unchanged is answered without being parsed, hashed and
// written again. Bounded in entries and in the size of a kept text.
class RewriteMemo {
 public:
  std::optional<std::string> find(const std::string& body) const {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(body);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
  }

  void keep(std::string body, std::string rewritten) {
    if (body.size() > kMaxKeptText || rewritten.size() > kMaxKeptText) return;
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kMaxEntries) entries_.clear();
    entries_.insert_or_assign(std::move(body), std::move(rewritten));
  }

 private:
  static constexpr std::size_t kMaxEntries = 64;
  static constexpr std::size_t kMaxKeptText = 16 * 1024;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::string> entries_;
};

RewriteMemo& rewrite_memo() {
  static RewriteMemo memo;
  return memo;
}

AdminResponse with_family_revision(AdminResponse reply, boost::json::value document) {
  document.as_object()["revision"] = compute_family_revision(document);
  auto written = json::write_sorted(document);
  if (!written) return reply;  // not reachable: the text was read as valid UTF-8
  reply.body = std::move(*written);
  remove_headers(reply.headers, {"Content-Length"});
  return reply;
}

}  // namespace

const std::array<std::string_view, 29> kTrackedFamilyPaths = {
    "/api/v1/admin/settings/channel",
    "/api/v1/admin/settings/client-blocklist",
    "/api/v1/admin/settings/login",
    "/api/v1/admin/settings/listener",
    "/api/v1/admin/settings/logging",
    "/api/v1/admin/settings/private-message",
    "/api/v1/admin/settings/ban",
    "/api/v1/admin/settings/msgserv",
    "/api/v1/admin/settings/password-rules",
    "/api/v1/admin/settings/user-id-blacklist",
    "/api/v1/admin/settings/transfer-request-limit",
    "/api/v1/admin/settings/search",
    "/api/v1/admin/settings/share-limits",
    "/api/v1/admin/settings/extended-report",
    "/api/v1/admin/settings/minimum-share",
    "/api/v1/admin/settings/update-check",
    "/api/v1/admin/settings/startup-browser",
    "/api/v1/admin/settings/upnp",
    "/api/v1/admin/settings/protocol-language",
    "/api/v1/admin/settings/level-names",
    "/api/v1/admin/settings/announcement",
    "/api/v1/admin/settings/consent",
    "/api/v1/admin/settings/local2global",
    "/api/v1/admin/settings/leech-history",
    "/api/v1/admin/settings/login-notice",
    "/api/v1/admin/settings/motd",
    "/api/v1/admin/settings/server-name",
    "/api/v1/admin/settings/open-nap-tls",
    "/api/v1/admin/settings/console",
};

bool is_tracked_family_path(std::string_view path) {
  return std::ranges::find(kTrackedFamilyPaths, path) != kTrackedFamilyPaths.end();
}

std::uint64_t compute_family_revision(const boost::json::value& document) {
  boost::json::value copy = document;
  if (auto* object = copy.if_object()) object->erase("revision");
  return json::revision_of_document_text(json::write_sorted(copy).value_or(std::string()));
}

rt::Awaitable<AdminResponse> rewrite_family_revision(AdminResponse reply) {
  if (!reply.body_stream && reply.status == 200) {
    if (auto kept = rewrite_memo().find(reply.body)) {
      reply.body = std::move(*kept);
      remove_headers(reply.headers, {"Content-Length"});
      co_return reply;
    }
  }
  auto read = co_await read_document(reply);
  if (!read) co_return AdminResponse::empty(500);
  if (reply.status != 200 || !read->revision) co_return reply;
  std::string original = reply.body;
  reply = with_family_revision(std::move(reply), std::move(*read->document));
  rewrite_memo().keep(std::move(original), reply.body);
  co_return reply;
}

rt::Awaitable<AdminResponse> family_revision_layer(AdminRequest request, admin_http::AdminService next) {
  if (!is_tracked_family_path(request.path())) co_return co_await next(std::move(request));
  if (request.method == "GET") co_return co_await rewrite_family_revision(co_await next(std::move(request)));
  if (request.method != "PUT") co_return co_await next(std::move(request));

  const auto client_revision = parse_revision_value(request.headers.find("If-Match"));
  // The handler answers 428 itself, after checking the body.
  if (!client_revision) co_return co_await next(std::move(request));
  if (request.body.size() > kFamilyBodyLimit) co_return AdminResponse::empty(413);

  for (int attempt = 0; attempt < kFamilyRevisionAttempts; ++attempt) {
    AdminRequest read = request;
    read.method = "GET";
    read.body.clear();
    remove_headers(read.headers, {"If-Match", "Content-Length", "Content-Type"});
    AdminResponse current = co_await next(std::move(read));
    if (current.status != 200) co_return current;
    auto document = co_await read_document(current);
    if (!document || !document->revision) co_return AdminResponse::empty(500);
    if (compute_family_revision(*document->document) != *client_revision) co_return revision_conflict_response();

    AdminRequest forward = request;
    remove_headers(forward.headers, {"If-Match", "Content-Length"});
    forward.headers.add("If-Match", std::to_string(*document->revision));
    AdminResponse saved = co_await next(std::move(forward));
    if (saved.status == 412) continue;
    if (saved.status >= 200 && saved.status <= 299) co_return co_await rewrite_family_revision(std::move(saved));
    co_return saved;
  }
  co_return revision_conflict_response();
}

}  // namespace korvane::admin_settings_families
