#include "admin/listener/https/admin_https_document.hpp"

#include <array>
#include <utility>

#include "base/json/value_tree.hpp"

namespace korvane::admin_https {
namespace {

using json::field;
using json::Presence;
using json::RecordSpec;
using json::UnknownKeys;

constexpr std::array<std::string_view, 4> kRemoteStatusTexts = {"not_requested", "pending", "issued", "failed"};

constexpr std::array<std::string_view, 16> kResultTexts = {
    "received",         "current",         "applied",
    "not_requested",    "apply_limited",   "pending",
    "failed",           "suspended",       "not_linked",
    "invalid_certificate", "storage_failed", "dynvale_bad_credentials",
    "dynvale_rejected", "dynvale_rate_limited", "dynvale_unavailable",
    "dynvale_unreachable",
};

constexpr std::array kCertificateFields = {
    field<&StoredCertificate::host>("host"),
    field<&StoredCertificate::fingerprint>("fingerprint"),
    field<&StoredCertificate::not_after>("notAfter"),
    field<&StoredCertificate::received_at>("receivedAt"),
    field<&StoredCertificate::chain>("chain"),
    field<&StoredCertificate::key>("key"),
};
constexpr RecordSpec kCertificateSpec{"StoredCertificate", UnknownKeys::skip, kCertificateFields};

constexpr std::array kRemoteStateFields = {
    field<&StoredRemoteState::status>("status"),
    field<&StoredRemoteState::error>("error", Presence::optional),
    field<&StoredRemoteState::at>("at"),
};
constexpr RecordSpec kRemoteStateSpec{"StoredRemoteState", UnknownKeys::skip, kRemoteStateFields};

constexpr std::array kRemoteFields = {
    field<&StoredRemote::host>("host"),
    field<&StoredRemote::status>("status"),
    field<&StoredRemote::error>("error", Presence::optional),
    field<&StoredRemote::at>("at"),
};
constexpr RecordSpec kRemoteSpec{"StoredRemote", UnknownKeys::skip, kRemoteFields};

constexpr std::array kResultFields = {
    field<&StoredResult::code>("code"),
    field<&StoredResult::at>("at"),
};
constexpr RecordSpec kResultSpec{"StoredResult", UnknownKeys::skip, kResultFields};

// In the array form every element of a host entry is required.
constexpr std::array kHostFields = {
    field<&StoredHost::host>("host"),
    field<&StoredHost::certificate>("certificate", Presence::optional),
    field<&StoredHost::remote>("remote", Presence::optional),
    field<&StoredHost::last_result>("lastResult", Presence::optional),
};
constexpr RecordSpec kHostSpec{"StoredHost", UnknownKeys::skip, kHostFields};

// Every key may be missing, and an array may end early: the rest take their defaults.
constexpr std::array kStoredFields = {
    field<&Stored::enabled>("enabled", Presence::defaulted),
    field<&Stored::certificate>("certificate", Presence::defaulted),
    field<&Stored::remote>("remote", Presence::defaulted),
    field<&Stored::hosts>("hosts", Presence::defaulted),
    field<&Stored::last_result>("lastResult", Presence::defaulted),
    field<&Stored::last_check_at>("lastCheckAt", Presence::defaulted),
    field<&Stored::apply_not_before>("applyNotBefore", Presence::defaulted),
    field<&Stored::requests>("requests", Presence::defaulted),
};
constexpr RecordSpec kStoredSpec{"Stored", UnknownKeys::skip, kStoredFields};

}  // namespace

std::span<const std::string_view> variant_names(RemoteStatus) { return kRemoteStatusTexts; }
std::span<const std::string_view> variant_names(AdminHttpsResult) { return kResultTexts; }
std::string_view result_text(AdminHttpsResult result) { return kResultTexts[static_cast<std::size_t>(result)]; }

const json::RecordSpec& record_spec(const StoredCertificate*) { return kCertificateSpec; }
const json::RecordSpec& record_spec(const StoredRemoteState*) { return kRemoteStateSpec; }
const json::RecordSpec& record_spec(const StoredRemote*) { return kRemoteSpec; }
const json::RecordSpec& record_spec(const StoredResult*) { return kResultSpec; }
const json::RecordSpec& record_spec(const StoredHost*) { return kHostSpec; }
const json::RecordSpec& record_spec(const Stored*) { return kStoredSpec; }

const StoredHost* find_host_entry(const Stored& stored, std::string_view host) {
  for (const StoredHost& entry : stored.hosts) {
    if (entry.host == host) return &entry;
  }
  return nullptr;
}

StoredHost& host_entry(Stored& stored, std::string_view host) {
  for (StoredHost& entry : stored.hosts) {
    if (entry.host == host) return entry;
  }
  return stored.hosts.emplace_back(StoredHost{std::string(host), std::nullopt, std::nullopt, std::nullopt});
}

std::expected<Stored, json::ReadError> decode_stored(const boost::json::value& value) {
  auto stored = json::read_from_value<Stored>(value);
  if (!stored) return stored;
  if (stored->certificate) {
    StoredCertificate certificate = std::move(*stored->certificate);
    stored->certificate.reset();
    StoredHost& entry = host_entry(*stored, certificate.host);
    if (!entry.certificate) entry.certificate = std::move(certificate);
  }
  if (stored->remote) {
    StoredRemote remote = std::move(*stored->remote);
    stored->remote.reset();
    StoredHost& entry = host_entry(*stored, remote.host);
    if (!entry.remote) entry.remote = StoredRemoteState{remote.status, std::move(remote.error), remote.at};
  }
  return stored;
}

}  // namespace korvane::admin_https
