#include "admin/access/access_control/access_rule_documents.hpp"

#include <array>

namespace korvane::admin_access_control {

using json::field;
using json::Presence;

const json::RecordSpec& record_spec(const CreateDocument*) {
  using D = CreateDocument;
  static constexpr std::array kFields = {
      field<&D::value>("value"),
      field<&D::action>("action"),
      field<&D::enabled>("enabled", Presence::defaulted),
  };
  static constexpr json::RecordSpec kSpec{"CreateDocument", json::UnknownKeys::skip, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const UpdateDocument*) {
  using D = UpdateDocument;
  static constexpr std::array kFields = {field<&D::enabled>("enabled")};
  static constexpr json::RecordSpec kSpec{"UpdateDocument", json::UnknownKeys::skip, kFields};
  return kSpec;
}

void write_access_rule_row(json::Writer& writer, const access_rules::AccessControlRule& rule) {
  writer.begin_object();
  writer.key("id");
  writer.signed_int(rule.id);
  writer.key("value");
  writer.string(rule.value);
  writer.key("kind");
  writer.string(access_rules::access_rule_kind_word(static_cast<access_rules::AccessRuleKind>(rule.kind)));
  writer.key("action");
  writer.string(access_rules::access_rule_action_word(static_cast<access_rules::AccessAction>(rule.action)));
  writer.key("enabled");
  writer.boolean(rule.enabled);
  writer.end_object();
}

}  // namespace korvane::admin_access_control
