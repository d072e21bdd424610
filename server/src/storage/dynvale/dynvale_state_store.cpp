#include "storage/dynvale/dynvale_state_store.hpp"

#include <algorithm>
#include <utility>

#include <boost/json/value.hpp>

#include "base/json/record_reader.hpp"
#include "base/json/value_tree.hpp"
#include "storage/db/settings_sections.hpp"

namespace korvane::dynvale_store {
namespace {

DynvaleStoreError storage_error() { return {DynvaleStoreErrorKind::Storage, {}}; }

// The section's text; none for no row or a NULL value.
std::expected<std::optional<std::string>, DynvaleStoreError> read_section(const db::MainDatabase& database,
                                                                         std::string_view section) {
  auto text = db::with_reader(database, [&](db::Connection& connection) {
    return db::absent_when_no_row(db::read_settings_section_json(connection, section));
  });
  if (!text) return std::unexpected(storage_error());
  if (!*text || !**text) return std::optional<std::string>();
  return std::move(**text);
}

std::expected<void, DynvaleStoreError> upsert(const db::MainDatabase& database, std::string_view section,
                                              std::string_view json) {
  auto writer = database.writer();
  if (!writer) return std::unexpected(storage_error());
  if (!db::upsert_settings_section_json(*writer, section, json, kUpdatedBy)) return std::unexpected(storage_error());
  return {};
}

// The older single host becomes the one host when there is none, else it is dropped; then the
// primary host names one of the hosts (the first when it names none), or nothing without hosts.
void normalize(StoredLink& state) {
  if (state.fqdn) {
    if (state.hosts.empty()) {
      state.hosts.push_back(StoredHost{*state.fqdn, std::nullopt, std::nullopt});
      state.primary = *state.fqdn;
    }
    state.fqdn.reset();
  }
  if (state.hosts.empty()) {
    state.primary.reset();
    return;
  }
  const bool named = state.primary && std::any_of(state.hosts.begin(), state.hosts.end(), [&](const StoredHost& host) {
                       return host.fqdn == *state.primary;
                     });
  if (!named) state.primary = state.hosts.front().fqdn;
}

}  // namespace

std::expected<StoredLink, DynvaleStoreError> decode_link_state(std::string_view text) {
  auto state = json::read_stored<StoredLink>(text);
  if (!state) return std::unexpected(DynvaleStoreError{DynvaleStoreErrorKind::Unreadable, state.error().text()});
  normalize(*state);
  return std::move(*state);
}

std::expected<std::string, DynvaleStoreError> encode_link_state(const StoredLink& state) {
  auto text = json::write_json(state);
  if (!text) return std::unexpected(storage_error());
  return std::move(*text);
}

std::expected<StoredLink, DynvaleStoreError> read_link_state(const db::MainDatabase& database) {
  auto text = read_section(database, kLinkSection);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return StoredLink{};
  return decode_link_state(**text);
}

std::expected<void, DynvaleStoreError> write_link_state(const db::MainDatabase& database, const StoredLink& state) {
  auto text = encode_link_state(state);
  if (!text) return std::unexpected(std::move(text.error()));
  return upsert(database, kLinkSection, *text);
}

std::expected<StoredIpv6, DynvaleStoreError> read_ipv6_state(const db::MainDatabase& database) {
  auto text = read_section(database, kIpv6Section);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return StoredIpv6{};
  auto state = json::read_stored<StoredIpv6>(**text);
  if (!state) return std::unexpected(DynvaleStoreError{DynvaleStoreErrorKind::Unreadable, state.error().text()});
  return std::move(*state);
}

std::expected<void, DynvaleStoreError> write_ipv6_state(const db::MainDatabase& database, const StoredIpv6& state) {
  auto current = read_section(database, kIpv6Section);
  if (!current) return std::unexpected(std::move(current.error()));
  // What the row holds stays, with its other keys, when it is an object; anything else is replaced.
  boost::json::object base;
  if (*current) {
    if (auto parsed = json::parse_to_value(**current); parsed && parsed->is_object()) base = std::move(parsed->as_object());
  }
  auto own = json::write_json(state);
  if (!own) return std::unexpected(storage_error());
  auto own_value = json::parse_to_value(*own);
  if (!own_value || !own_value->is_object()) return std::unexpected(storage_error());
  for (auto& member : own_value->as_object()) base[member.key()] = std::move(member.value());
  auto text = json::write_sorted(base);
  if (!text) return std::unexpected(storage_error());
  return upsert(database, kIpv6Section, *text);
}

}  // namespace korvane::dynvale_store
