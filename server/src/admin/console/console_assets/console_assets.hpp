#pragma once
// The embedded browser console as the admin server serves it: which path names which file (or
// the console page for the console's own routes), the fixed headers and cache rules of every
// console reply, and the resolver the base router's fallback takes. Pure; any handler may call.

#include <optional>
#include <string_view>

#include "admin/listener/base_router/base_router.hpp"
#include "admin/listener/http/admin_exchange.hpp"
#include "base/console_files/console_files.hpp"

namespace korvane::admin_console_assets {

inline constexpr std::string_view kImmutableCache = "public,max-age=31536000,immutable";
inline constexpr std::string_view kRevalidateCache = "no-cache";
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; connect-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'";
inline constexpr std::string_view kContentTypeOptions = "nosniff";
inline constexpr std::string_view kReferrerPolicy = "no-referrer";

enum class AssetLookupKind { TableAsset, ConsoleRoute, ApiPath, Rejected };

// What a path names. A found lookup (a table asset or the page for a console route) carries
// the file and its cache rule.
struct AssetLookup {
  AssetLookupKind kind = AssetLookupKind::Rejected;
  const console_files::ConsoleFile* file = nullptr;
  std::string_view cache_control;

  bool found() const { return file != nullptr; }
};

// The path without its query; see the tests for the table of what is refused.
AssetLookup resolve_console_asset(std::string_view path);

// 200 with the file and exactly: content-type, cache-control, content-security-policy,
// x-content-type-options, referrer-policy. The lookup must be found.
admin_http::AdminResponse asset_response(const AssetLookup& lookup);

// 404 {"error":"not_found"}.
admin_http::AdminResponse not_found_response();

// The resolver the base router's fallback takes: the asset reply for a found path, else none.
admin_base_router::ConsoleAssetResolver console_asset_resolver();

}  // namespace korvane::admin_console_assets
