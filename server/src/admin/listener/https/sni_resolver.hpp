#pragma once
// The admin listener's per-handshake certificate choice: the installed hosts in installation
// order, each with its certified key and end of validity, and the primary host name. Built once
// per installed certificate set and never changed, so handshakes on any thread read it without a
// lock; the TLS configuration and the serving state share it by counted reference.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/listener/https/certified_key.hpp"

namespace korvane::admin_https {

struct SniResolverEntry {
  std::string host;
  std::string fingerprint;  // lower-case hexadecimal SHA-256 of the leaf
  std::shared_ptr<const CertifiedKey> key;
  std::int64_t not_after = 0;  // Unix seconds
};

class SniResolver {
 public:
  SniResolver(std::vector<SniResolverEntry> hosts, std::string default_host)
      : hosts_(std::move(hosts)), default_host_(std::move(default_host)) {}

  // The key for a handshake at `now` (Unix seconds); an entry is live while now < its end of
  // validity. The first live entry whose host equals the server name without regard to ASCII
  // letter case; failing that (or without a server name) the first live one named exactly as
  // the primary host; failing that the first live one; none without a live entry, which ends
  // the handshake.
  const CertifiedKey* resolve_certificate_at(std::optional<std::string_view> server_name, std::int64_t now) const;
  // The same at the system clock's current second.
  const CertifiedKey* resolve_certificate(std::optional<std::string_view> server_name) const;

  const std::vector<SniResolverEntry>& hosts() const { return hosts_; }
  const std::string& default_host() const { return default_host_; }

 private:
  std::vector<SniResolverEntry> hosts_;
  std::string default_host_;
};

// The type name, the host names and the primary name, for diagnostics; never key material.
std::string debug_text(const SniResolver& resolver);

}  // namespace korvane::admin_https
