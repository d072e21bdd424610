#pragma once
// The documents of the access-control rule routes: the body that adds a rule, the body that
// switches one, and one rule as answered. Pure.

#include <string>

#include "base/json/record.hpp"
#include "base/json/writer.hpp"
#include "settings/access_rules/access_rule_store.hpp"

namespace korvane::admin_access_control {

// `value` and `action` required, `enabled` true when absent; unknown keys skipped. The action is
// checked by the route, exactly.
struct CreateDocument {
  std::string value;
  std::string action;
  bool enabled = true;
};
const json::RecordSpec& record_spec(const CreateDocument*);

// `enabled` required; unknown keys skipped.
struct UpdateDocument {
  bool enabled = false;
};
const json::RecordSpec& record_spec(const UpdateDocument*);

// {"id":…,"value":…,"kind":…,"action":…,"enabled":…}
void write_access_rule_row(json::Writer& writer, const access_rules::AccessControlRule& rule);

}  // namespace korvane::admin_access_control
