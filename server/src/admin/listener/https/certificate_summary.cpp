#include "admin/listener/https/certificate_summary.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "ascii_case.hpp"
#include "base/json/reader/messages.hpp"
#include "base/json/reader/value_source.hpp"
#include "base/json/value_tree.hpp"

namespace korvane::admin_https {
namespace {

// Both keys are read in either form; in the array form the fingerprint's element is required.
constexpr std::array kSummaryFields = {
    json::field<&Summary::status>("status"),
    json::field<&Summary::fingerprint>("fingerprint", json::Presence::optional),
};
constexpr json::RecordSpec kSummarySpec{"Summary", json::UnknownKeys::skip, kSummaryFields};

constexpr ServiceFailure kUnreachable{ServiceFailureKind::Unreachable};

std::optional<RemoteStatus> listed_status(std::string_view text) {
  if (text == "pending") return RemoteStatus::pending;
  if (text == "issued") return RemoteStatus::issued;
  if (text == "failed") return RemoteStatus::failed;
  return std::nullopt;
}

const boost::json::object* entry_for(const boost::json::array& entries, std::string_view host) {
  for (const boost::json::value& entry : entries) {
    const auto* object = entry.if_object();
    if (object == nullptr) continue;
    const auto* fqdn = object->if_contains("fqdn");
    if (fqdn == nullptr || !fqdn->is_string()) continue;
    const boost::json::string& name = fqdn->get_string();
    if (encoding::equal_ignoring_ascii_case(std::string_view(name.data(), name.size()), host)) return object;
  }
  return nullptr;
}

}  // namespace

const json::RecordSpec& record_spec(const Summary*) { return kSummarySpec; }

std::expected<Summary, json::ReadError> read_summary_object(const boost::json::object& members) {
  json::MemberList sorted;
  sorted.reserve(members.size());
  for (const auto& member : members) sorted.emplace_back(std::string(member.key()), member.value());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  json::ValueSource source(sorted);
  Summary summary;
  if (!json::read_record(source, kSummarySpec, &summary)) return std::unexpected(*source.error());
  return summary;
}

std::expected<HostCertificateState, ServiceFailure> read_domain_entry(const boost::json::array& entries,
                                                                     std::string_view host) {
  const boost::json::object* entry = entry_for(entries, host);
  if (entry == nullptr) return std::unexpected(ServiceFailure{ServiceFailureKind::Rejected});
  const boost::json::value* certificate = entry->if_contains("certificate");
  if (certificate == nullptr) return std::unexpected(ServiceFailure{ServiceFailureKind::Unavailable});
  if (certificate->is_null()) return HostCertificateState{};
  std::expected<Summary, json::ReadError> summary =
      certificate->is_object() ? read_summary_object(certificate->get_object())
                               : json::read_from_value<Summary>(*certificate);
  if (!summary) return std::unexpected(kUnreachable);
  const std::optional<RemoteStatus> status = listed_status(summary->status);
  if (!status) return std::unexpected(kUnreachable);
  HostCertificateState state{*status, std::nullopt};
  if (summary->fingerprint) state.fingerprint = encoding::ascii_lowercase(*summary->fingerprint);
  return state;
}

}  // namespace korvane::admin_https
