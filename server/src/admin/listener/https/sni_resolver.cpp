#include "admin/listener/https/sni_resolver.hpp"

#include "ascii_case.hpp"
#include "base/json/reader/messages.hpp"
#include "base/os_datetime/local_time.hpp"

namespace korvane::admin_https {

const CertifiedKey* SniResolver::resolve_certificate_at(std::optional<std::string_view> server_name,
                                                        std::int64_t now) const {
  const auto live = [now](const SniResolverEntry& entry) { return now < entry.not_after; };
  if (server_name) {
    for (const SniResolverEntry& entry : hosts_) {
      if (live(entry) && encoding::equal_ignoring_ascii_case(entry.host, *server_name)) return entry.key.get();
    }
  }
  for (const SniResolverEntry& entry : hosts_) {
    if (live(entry) && entry.host == default_host_) return entry.key.get();
  }
  for (const SniResolverEntry& entry : hosts_) {
    if (live(entry)) return entry.key.get();
  }
  return nullptr;
}

const CertifiedKey* SniResolver::resolve_certificate(std::optional<std::string_view> server_name) const {
  return resolve_certificate_at(server_name, os_datetime::unix_time_now_seconds());
}

std::string debug_text(const SniResolver& resolver) {
  std::string text = "SniResolver { hosts: [";
  bool first = true;
  for (const SniResolverEntry& entry : resolver.hosts()) {
    if (!first) text += ", ";
    first = false;
    text += json::quoted_text(entry.host);
  }
  text += "], default: ";
  text += json::quoted_text(resolver.default_host());
  text += " }";
  return text;
}

}  // namespace korvane::admin_https
