#include "commands/operator_notices/operator_notice.hpp"

#include "name_key.hpp"
#include "unicode_fold.hpp"

namespace korvane::operator_notices {

OperatorNotice& add_notice_field(OperatorNotice& notice, NoticeField field, std::string_view text) {
  return add_notice_field_owned(notice, field, std::string(text));
}

OperatorNotice& add_notice_field_owned(OperatorNotice& notice, NoticeField field, std::string text) {
  if (!encoding::trim_unicode_space(text).empty()) notice.fields.emplace_back(field, std::move(text));
  return notice;
}

void attribute_notice_actor(OperatorNotice& notice, std::string_view server_name) {
  if (!notice.actor_is_user) return;
  if (encoding::lowercase_chars(notice.actor) != encoding::lowercase_chars(server_name)) return;
  notice.actor = std::string(server_name);
  notice.actor_is_user = false;
}

}  // namespace korvane::operator_notices
