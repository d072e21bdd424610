#include "admin/listener/https/admin_https_state.hpp"

#include <algorithm>

#include "admin/listener/https/admin_tls_config.hpp"
#include "admin/listener/https/sni_resolver.hpp"

namespace korvane::admin_https {

std::string_view to_string(ServingMode mode) {
  switch (mode) {
    case ServingMode::Off:
      return "off";
    case ServingMode::Https:
      return "https";
    case ServingMode::Refused:
      return "refused";
  }
  return "refused";
}

ServingMode serving_mode_of(const AdminHttpsSnapshot& snapshot, std::int64_t now) {
  if (snapshot.unreadable) return ServingMode::Refused;
  if (!snapshot.enabled) return ServingMode::Off;
  if (!snapshot.installed) return ServingMode::Refused;
  const auto& hosts = snapshot.installed->hosts;
  const bool live =
      std::any_of(hosts.begin(), hosts.end(), [now](const InstalledHost& h) { return now < h.not_after; });
  return live ? ServingMode::Https : ServingMode::Refused;
}

std::shared_ptr<const InstalledCertificateSet> build_certificate_set(const std::vector<HostCertificate>& certificates,
                                                                     std::string_view primary) {
  if (certificates.empty()) return nullptr;
  auto set = std::make_shared<InstalledCertificateSet>();
  std::vector<SniResolverEntry> entries;
  entries.reserve(certificates.size());
  for (const auto& [host, certificate] : certificates) {
    entries.push_back({host, certificate.fingerprint, certificate.key, certificate.not_after});
    set->hosts.push_back({host, certificate.not_after, certificate.fingerprint});
  }
  set->primary = std::string(primary);
  set->resolver = std::make_shared<const SniResolver>(std::move(entries), std::string(primary));
  auto config = make_admin_tls_config(set->resolver);
  if (!config) return nullptr;
  set->tls_config = std::move(*config);
  return set;
}

void install_certificate_set(AdminHttpsState& state, const std::vector<HostCertificate>& certificates,
                             std::string_view primary) {
  // Built before the lock: only the swap happens under it.
  state.set_installed(build_certificate_set(certificates, primary));
}

std::optional<std::string> served_fingerprint(const AdminHttpsState& state, std::string_view host) {
  const auto installed = state.snapshot().installed;
  if (!installed) return std::nullopt;
  for (const auto& entry : installed->hosts) {
    if (entry.host == host) return entry.fingerprint;
  }
  return std::nullopt;
}

std::optional<InstalledHosts> installed_hosts(const AdminHttpsState& state) {
  const auto installed = state.snapshot().installed;
  if (!installed) return std::nullopt;
  InstalledHosts result;
  result.primary = installed->primary;
  for (const auto& entry : installed->hosts) result.hosts.emplace_back(entry.host, entry.fingerprint);
  return result;
}

ServingMode serving_mode(const AdminHttpsState& state, std::int64_t now) {
  return serving_mode_of(state.snapshot(), now);
}

}  // namespace korvane::admin_https
