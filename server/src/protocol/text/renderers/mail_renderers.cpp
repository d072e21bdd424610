#include "protocol/text/renderers/mail_renderers.hpp"

#include "protocol/text/catalog.hpp"

namespace korvane::protocol_text {

std::string render_password_reissue_mail_subject(ProtocolLocale locale) {
  return std::string(lookup_protocol_text(Key::REISSUE_SUBJECT, locale));
}

std::string render_password_reissue_mail_body(ProtocolLocale locale,
                                              std::string_view temporary_password,
                                              std::uint64_t valid_minutes) {
  std::string body(lookup_protocol_text(Key::REISSUE_BODY_1, locale));
  body += "\n\n";
  body += render_protocol_text(Key::REISSUE_BODY_2, locale, {{"temporary", temporary_password}});
  body += '\n';
  body += render_protocol_text(Key::REISSUE_BODY_3, locale,
                               {{"minutes", std::to_string(valid_minutes)}});
  body += "\n\n";
  body += lookup_protocol_text(Key::REISSUE_BODY_4, locale);
  body += '\n';
  body += lookup_protocol_text(Key::REISSUE_BODY_5, locale);
  body += '\n';
  body += lookup_protocol_text(Key::REISSUE_BODY_6, locale);
  body += '\n';
  return body;
}

}  // namespace korvane::protocol_text
