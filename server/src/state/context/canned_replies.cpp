#include "state/context/canned_replies.hpp"

#include <optional>
#include <string>
#include <utility>

#include "cp932.hpp"
#include "frame.hpp"
#include "message_types.hpp"
#include "protocol/text/session_text_source.hpp"

namespace korvane::runtime_bootstrap {
namespace {

std::optional<protocol::Bytes> canned_frame_of(std::uint16_t type, const std::optional<std::string>& text,
                                               std::uint64_t frame_limit) {
  if (!text) return std::nullopt;
  auto frame = protocol::encode_frame_bytes(type, *text, frame_limit);
  if (!frame) return std::nullopt;
  return std::move(*frame);
}

}  // namespace

std::optional<CannedFrames> render_canned_frames(protocol_text::ProtocolLocale locale, std::uint64_t frame_limit) {
  const protocol_text::SessionTextSource texts(locale);
  CannedFrames canned;
  auto auth = canned_frame_of(protocol::kLoginErrorType, texts.unregistered_auth_rejection(), frame_limit);
  auto password =
      auth ? canned_frame_of(protocol::kLoginErrorType, texts.wrong_password_rejection(), frame_limit) : std::nullopt;
  if (!auth || !password) return std::nullopt;
  const std::optional<std::string> share_text = texts.share_invalid_arguments();
  if (!share_text) return std::nullopt;
  auto decoded = encoding::decode_cp932_text(*share_text);
  if (!decoded) return std::nullopt;
  auto share = canned_frame_of(protocol::kErrorMessageType, share_text, frame_limit);
  auto speed =
      share ? canned_frame_of(protocol::kErrorMessageType, texts.set_speed_invalid_speed(), frame_limit) : std::nullopt;
  auto pass =
      speed ? canned_frame_of(protocol::kErrorMessageType, texts.set_pass_changed(), frame_limit) : std::nullopt;
  if (!share || !speed || !pass) return std::nullopt;
  canned.unregistered_auth_rejection = std::move(*auth);
  canned.wrong_password_rejection = std::move(*password);
  canned.share_invalid_arguments = std::move(*share);
  canned.share_invalid_arguments_text = std::move(*decoded);
  canned.set_speed_invalid_speed = std::move(*speed);
  canned.set_pass_changed = std::move(*pass);
  for (std::uint8_t kind = 0; kind < canned.channel_join_failures.size(); ++kind) {
    auto frame = canned_frame_of(protocol::kErrorMessageType, texts.channel_join_refusal(kind), frame_limit);
    if (!frame) return std::nullopt;
    canned.channel_join_failures[kind] = std::move(*frame);
  }
  auto affixes = texts.private_message_offline_parts();
  if (!affixes) return std::nullopt;
  canned.offline_prefix = std::move(affixes->prefix_bytes);
  canned.offline_suffix = std::move(affixes->suffix_bytes);
  return canned;
}

CannedReplies::CannedReplies(CannedFrames frames, protocol_text::ProtocolLocale locale, std::uint64_t frame_limit,
                             const void* texts_stamp)
    : CannedFrames(std::move(frames)), locale(locale), frame_limit(frame_limit), rendered(Rendered{texts_stamp, nullptr}) {}

std::shared_ptr<const CannedFrames> current_canned(const std::shared_ptr<const CannedReplies>& canned) {
  if (!canned) return nullptr;
  // The stamp is read before the texts, so a change made while rendering is seen at the next use.
  const void* stamp = protocol_text::protocol_text_table_stamp();
  auto current = canned->rendered.with([&](CannedReplies::Rendered& rendered) -> std::shared_ptr<const CannedFrames> {
    if (rendered.texts_stamp != stamp) {
      rendered.texts_stamp = stamp;
      if (auto frames = render_canned_frames(canned->locale, canned->frame_limit)) {
        rendered.frames = std::make_shared<const CannedFrames>(std::move(*frames));
      }
    }
    if (rendered.frames) return rendered.frames;
    return canned;
  });
  return current ? *current : canned;
}

}  // namespace korvane::runtime_bootstrap
