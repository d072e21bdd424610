#include "commands/text_arguments/text_commands.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "protocol/text/catalog.hpp"
#include "base/security/credential_form.hpp"
#include "unicode_fold.hpp"
#include "utf8.hpp"
#include "utf8_lossy.hpp"
#include "wire_text.hpp"

namespace korvane::text_arguments {
namespace {

constexpr std::uint8_t kModeratorLevel = 2;

std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    encoding::next_code_point(text, pos);
    ++count;
  }
  return count;
}

}  // namespace

std::optional<std::string> join_rest_of_line(std::span<const std::string> words) {
  std::string joined;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += words[i];
  }
  std::string_view text = encoding::trim_unicode_space(joined);
  if (count_characters(text) >= 2 && text.front() == '"' && text.back() == '"') {
    text = encoding::trim_unicode_space(text.substr(1, text.size() - 2));
  }
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::optional<FirstWords> split_first_words(std::span<const std::string> words) {
  if (words.empty()) return std::nullopt;
  FirstWords split{words[0], std::nullopt, std::nullopt};
  if (words.size() >= 2) {
    split.second = words[1];
    split.rest = join_rest_of_line(words.subspan(2));
  }
  return split;
}

bool password_meets_minimum(const open_nap_settings::SharedCount& minimum, std::string_view password, bool utf8) {
  const std::uint64_t least = minimum.load();
  if (least == 0) return true;
  const auto text = protocol::decode_wire_text(password, utf8);
  return text && count_characters(*text) >= least;
}

std::string apply_shouting_prevention(bool prevent_shouting, std::string_view text, std::uint8_t sender_level,
                                      bool utf8) {
  if (sender_level >= kModeratorLevel || !prevent_shouting) return std::string(text);
  const auto decoded = protocol::decode_wire_text(text, utf8);
  if (!decoded) return std::string(text);
  const icu::UnicodeString original = icu::UnicodeString::fromUTF8(*decoded);
  icu::UnicodeString upper = original;
  upper.toUpper(icu::Locale::getRoot());
  if (upper != original) return std::string(text);
  icu::UnicodeString lower = original;
  lower.toLower(icu::Locale::getRoot());
  std::string lowered;
  lower.toUTF8String(lowered);
  auto encoded = protocol::encode_client_text_owned(lowered, utf8);
  return encoded ? std::move(*encoded) : std::string(text);
}

std::optional<RegisterConfirmation> confirm_register_password(session_registry::SessionRegistry& registry,
                                                              const session_registry::SessionHandle& handle,
                                                              std::string_view payload,
                                                              protocol::ArgumentSpan password_span,
                                                              std::size_t argument_count,
                                                              protocol_text::ProtocolLocale locale,
                                                              const NoticeContext& context) {
  if (argument_count < 3) return std::nullopt;
  const std::string_view password = payload.substr(password_span.start, password_span.size());
  const protocol::SecretBytes stored_form = security::slavanap_encode_password(password);
  const auto outcome = registry.confirm_password_text(handle, stored_form.expose().view());
  if (!outcome || *outcome == session_registry::PasswordConfirmation::NoSession) return std::nullopt;
  using enum session_registry::PasswordConfirmation;
  const protocol_text::Key key = *outcome == Stored     ? protocol_text::Key::PASS_CONFIRM_PROMPT
                                 : *outcome == Mismatch ? protocol_text::Key::PASS_CONFIRM_MISMATCH
                                                        : protocol_text::Key::PASS_CONFIRM_ACCEPTED;
  RegisterConfirmation confirmation;
  if (auto text = protocol::encode_client_text_owned(protocol_text::lookup_protocol_text(key, locale), context.utf8);
      text && context.sender) {
    confirmation.notice = protocol::build_notice_frame({context.max_payload, context.utf8}, *context.sender, *text);
  }
  if (*outcome == Accepted) confirmation.password.emplace(password);
  return confirmation;
}

std::optional<protocol::Bytes> line_to_frame(std::string_view line, const NoticeContext& context) {
  const auto encoded = protocol::encode_client_text_owned(line, context.utf8);
  if (!encoded) return std::nullopt;
  return protocol::build_notice_message({context.max_payload, context.utf8}, false, context.sender, *encoded);
}

std::vector<protocol::Bytes> lines_to_frames(std::span<const std::string> lines, const NoticeContext& context) {
  std::vector<protocol::Bytes> frames;
  for (const auto& line : lines) {
    if (auto frame = line_to_frame(line, context)) frames.push_back(std::move(*frame));
  }
  return frames;
}

std::vector<std::string> spans_to_texts(std::string_view payload, std::span<const protocol::ArgumentSpan> spans) {
  std::vector<std::string> texts;
  texts.reserve(spans.size());
  for (const auto& span : spans) texts.push_back(encoding::decode_utf8_lossy(payload.substr(span.start, span.size())));
  return texts;
}

}  // namespace korvane::text_arguments
