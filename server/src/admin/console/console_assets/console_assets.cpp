#include "admin/console/console_assets/console_assets.hpp"

#include <algorithm>
#include <string>

#include "admin/listener/http/error_body.hpp"
#include "ascii_case.hpp"

namespace korvane::admin_console_assets {
namespace {

constexpr std::string_view kPagePath = "/index.html";

const console_files::ConsoleFile* find_file(std::string_view path) {
  const auto files = console_files::console_files();
  const auto found = std::lower_bound(files.begin(), files.end(), path,
                                      [](const console_files::ConsoleFile& file, std::string_view wanted) {
                                        return file.path < wanted;
                                      });
  if (found == files.end() || found->path != path) return nullptr;
  return &*found;
}

AssetLookup page_lookup(AssetLookupKind kind) { return {kind, find_file(kPagePath), kRevalidateCache}; }

bool has_dot_segment(std::string_view path) {
  std::size_t start = 1;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

bool has_encoded_separator(std::string_view path) {
  const std::string lowered = encoding::ascii_lowercase(path);
  return lowered.find("%2e") != std::string::npos || lowered.find("%2f") != std::string::npos ||
         lowered.find("%5c") != std::string::npos;
}

}  // namespace

AssetLookup resolve_console_asset(std::string_view path) {
  if (path.empty() || path.front() != '/') return {};
  if (path.find('\\') != std::string_view::npos || path.find("//") != std::string_view::npos ||
      path.find('?') != std::string_view::npos || path.find('#') != std::string_view::npos) {
    return {};
  }
  if (has_encoded_separator(path) || has_dot_segment(path)) return {};
  if (path == "/api" || path.starts_with("/api/")) return {AssetLookupKind::ApiPath, nullptr, {}};
  if (path == "/") return page_lookup(AssetLookupKind::ConsoleRoute);
  if (const auto* file = find_file(path)) {
    return {AssetLookupKind::TableAsset, file, path == kPagePath ? kRevalidateCache : kImmutableCache};
  }
  if (path.starts_with("/admin/")) {
    std::string_view rest = path;
    if (rest.ends_with('/')) rest.remove_suffix(1);
    const std::string_view last = rest.substr(rest.rfind('/') + 1);
    if (last.find('.') == std::string_view::npos) return page_lookup(AssetLookupKind::ConsoleRoute);
  }
  return {};
}

admin_http::AdminResponse asset_response(const AssetLookup& lookup) {
  admin_http::AdminResponse reply;
  reply.status = 200;
  reply.headers.add("content-type", std::string(lookup.file->content_type));
  reply.headers.add("cache-control", std::string(lookup.cache_control));
  reply.headers.add("content-security-policy", std::string(kContentSecurityPolicy));
  reply.headers.add("x-content-type-options", std::string(kContentTypeOptions));
  reply.headers.add("referrer-policy", std::string(kReferrerPolicy));
  reply.body = std::string(lookup.file->body);
  return reply;
}

admin_http::AdminResponse not_found_response() { return admin_http::error_response(404, admin_http::kNotFound); }

admin_base_router::ConsoleAssetResolver console_asset_resolver() {
  return [](std::string_view path) -> std::optional<admin_http::AdminResponse> {
    const AssetLookup lookup = resolve_console_asset(path);
    if (!lookup.found()) return std::nullopt;
    return asset_response(lookup);
  };
}

}  // namespace korvane::admin_console_assets
