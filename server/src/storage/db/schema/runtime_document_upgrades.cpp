#include "storage/db/schema/runtime_document_upgrades.hpp"

#include <array>
#include <variant>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "base/json/value_tree.hpp"
#include "settings/documents/legacy_runtime_documents.hpp"
#include "settings/documents/runtime_document.hpp"
#include "base/security/password_hash.hpp"

namespace korvane::db::schema {

namespace {

namespace settings = open_nap_settings;

// Keys of a feature the server no longer has; a stored text still carrying them is read
// without them.
constexpr std::array<std::string_view, 3> kRemovedRuntimeKeys = {"winmxBlock", "winmxjBlock",
                                                                 "winmxDetect"};

template <class Written>
std::optional<std::string> text_of(const Written& written) {
  if (!written) return std::nullopt;
  return *written;
}

std::optional<std::string> write_current(const settings::RuntimeDocument& document) {
  return text_of(settings::serialize_runtime_document(document));
}

// What step 7 asks of a document that already has the current layout.
bool acceptable_at_v7(const settings::RuntimeDocument& document) {
  if (const auto* required =
          std::get_if<settings::CommonPasswordRequired>(&document.common_password);
      required != nullptr) {
    const auto parsed = security::parse_password_hash(required->password_hash);
    if (!parsed || !security::is_own_argon2id_hash(*parsed)) return false;
  }
  return document.unregistered_level == 0 || document.unregistered_level == 1;
}

}  // namespace

std::optional<std::string> upgrade_runtime_document_v3(std::string_view text) {
  if (auto v3 = settings::parse_legacy_runtime_document_v3(text)) {
    return text_of(settings::serialize_legacy_runtime_document_v3(*v3));
  }
  if (auto v2 = settings::parse_legacy_runtime_document_v2(text)) {
    return text_of(settings::serialize_legacy_runtime_document_v3(
        settings::legacy_runtime_document_v3_from_v2(*v2)));
  }
  return std::nullopt;
}

std::optional<std::string> upgrade_runtime_document_v7(std::string_view text) {
  if (auto current = settings::parse_runtime_document(text)) {
    if (!acceptable_at_v7(*current)) return std::nullopt;
    return write_current(*current);
  }
  if (auto v3 = settings::parse_legacy_runtime_document_v3(text)) {
    return write_current(settings::expand_legacy_runtime_document(*v3));
  }
  return std::nullopt;
}

std::optional<std::string> drop_winmx_runtime_keys(std::string_view text) {
  auto value = json::parse_to_value(text);
  if (!value) return std::nullopt;
  if (auto* object = value->if_object()) {
    for (std::string_view key : kRemovedRuntimeKeys) object->erase(key);
  }
  auto document = settings::runtime_document_from_value(*value);
  if (!document) return std::nullopt;
  return write_current(*document);
}

std::optional<ClampedRuntimeDocument> clamp_runtime_max_sessions(std::string_view text) {
  auto document = settings::parse_runtime_document(text);
  if (!document) return std::nullopt;
  ClampedRuntimeDocument clamped;
  if (document->max_sessions > kMaxSessionsCeiling) {
    clamped.capped = true;
    clamped.previous_max_sessions = document->max_sessions;
    document->max_sessions = kMaxSessionsCeiling;
  }
  auto written = write_current(*document);
  if (!written) return std::nullopt;
  clamped.text = std::move(*written);
  return clamped;
}

}  // namespace korvane::db::schema
