#include "commands/motd/motd_frames.hpp"

#include <optional>

#include "cp932.hpp"
#include "settings/documents/version_banner.hpp"
#include "utf8.hpp"
#include "wire_text.hpp"

namespace korvane::server_motd {
namespace {

[[nodiscard]] std::expected<protocol::Bytes, LinkCodecError> frame(std::uint16_t type, protocol::Bytes payload,
                                                              std::size_t frame_limit) {
  auto framed = protocol::encode_frame(protocol::WireMessage{type, std::move(payload)}, frame_limit);
  if (!framed) return std::unexpected(LinkCodecError(framed.error()));
  return std::move(*framed);
}

bool passes_name_check(std::string_view name) {
  return !name.empty() && name.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

}  // namespace

std::string motd_error_text(const LinkCodecError& error) {
  if (std::holds_alternative<InvalidServerName>(error)) return std::string(kNameCheckText);
  if (const auto* text = std::get_if<encoding::Cp932Error>(&error)) {
    return std::string(encoding::message(*text));
  }
  return std::get<protocol::FrameError>(error).message();
}

std::string link_codec_error_diagnostic(const LinkCodecError& error) {
  if (std::holds_alternative<InvalidServerName>(error)) return "InvalidServerName";
  if (const auto* text = std::get_if<encoding::Cp932Error>(&error)) {
    return "Encoding(" + std::string(encoding::message(*text)) + ")";
  }
  return "Frame(" + std::get<protocol::FrameError>(error).message() + ")";
}

std::expected<protocol::Bytes, LinkCodecError> build_motd_line_frame(std::string_view line, bool utf8,
                                                                std::size_t frame_limit) {
  auto payload = protocol::encode_wire_text(line, utf8);
  if (!payload) return std::unexpected(LinkCodecError(payload.error()));
  return frame(kMotdLineType, std::move(*payload), frame_limit);
}

std::vector<protocol::Bytes> build_motd_line_frames(std::string_view motd,
                                                    const MotdContext& context, bool utf8,
                                                    std::size_t frame_limit,
                                                    std::string_view diagnostic_context,
                                                    std::ostream& diagnostics) {
  std::vector<protocol::Bytes> frames;
  std::size_t number = 0;
  std::size_t pos = 0;
  while (pos < motd.size()) {
    const std::size_t feed = motd.find('\n', pos);
    const bool has_feed = feed != std::string_view::npos;
    const std::size_t end = has_feed ? feed : motd.size();
    std::string_view raw = motd.substr(pos, end - pos);
    if (has_feed && raw.ends_with('\r')) raw.remove_suffix(1);
    pos = has_feed ? feed + 1 : end;
    ++number;

    const std::string line = render_motd_template(context, raw);
    if (!line.empty() && line.front() == ';') continue;
    auto built = build_motd_line_frame(line, utf8, frame_limit);
    if (!built) {
      const std::string report = "KORVANE_MOTD_LINE_DROPPED " + std::string(diagnostic_context) +
                                 " line=" + std::to_string(number) +
                                 " error=" + motd_error_text(built.error()) + "\n";
      diagnostics.write(report.data(), static_cast<std::streamsize>(report.size()));
      diagnostics.flush();
      continue;
    }
    frames.push_back(std::move(*built));
  }
  return frames;
}

std::expected<std::array<protocol::Bytes, 3>, LinkCodecError> build_motd_frames(
    std::string_view server_name, std::string_view shown_name, bool utf8,
    std::size_t frame_limit) {
  if (!passes_name_check(server_name) || !passes_name_check(shown_name)) {
    return std::unexpected(LinkCodecError(InvalidServerName{}));
  }
  std::string server_line = "server: " + std::string(server_name);
  if (server_name != shown_name) server_line += " [" + std::string(shown_name) + "]";

  auto version_text = protocol::encode_wire_text(open_nap_settings::format_version_line(), utf8);
  if (!version_text) return std::unexpected(LinkCodecError(version_text.error()));

  auto login_ack = frame(kLoginAckType,
                         protocol::Bytes::from_string(encode_text_lossy("anon@" + std::string(shown_name), utf8)),
                         frame_limit);
  if (!login_ack) return std::unexpected(std::move(login_ack.error()));
  auto version_line = frame(kMotdLineType, std::move(*version_text), frame_limit);
  if (!version_line) return std::unexpected(std::move(version_line.error()));
  auto server = frame(kMotdLineType, protocol::Bytes::from_string(encode_text_lossy(server_line, utf8)),
                      frame_limit);
  if (!server) return std::unexpected(std::move(server.error()));
  return std::array<protocol::Bytes, 3>{std::move(*login_ack), std::move(*version_line),
                                        std::move(*server)};
}

namespace {

// The last header built on this thread, one for each encoding: a server keeps one pair of names
// for long, and its clients use both encodings.
struct KeptMotdFrames {
  std::string server_name;
  std::string shown_name;
  std::size_t frame_limit = 0;
  std::optional<std::array<protocol::Bytes, 3>> frames;
};

thread_local std::array<KeptMotdFrames, 2> t_kept_motd_frames;

}  // namespace

std::expected<std::array<protocol::Bytes, 3>, LinkCodecError> reuse_motd_frames(std::string_view server_name,
                                                                           std::string_view shown_name, bool utf8,
                                                                           std::size_t frame_limit) {
  KeptMotdFrames& kept = t_kept_motd_frames[utf8 ? 1 : 0];
  if (kept.frames && kept.frame_limit == frame_limit && kept.server_name == server_name &&
      kept.shown_name == shown_name) {
    return *kept.frames;
  }
  auto built = build_motd_frames(server_name, shown_name, utf8, frame_limit);
  if (!built) return built;
  kept.server_name.assign(server_name);
  kept.shown_name.assign(shown_name);
  kept.frame_limit = frame_limit;
  kept.frames = *built;
  return built;
}

std::string encode_text_lossy(std::string_view text, bool utf8) {
  if (auto whole = protocol::encode_wire_text(text, utf8)) return whole->to_string();
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const std::int32_t cp = encoding::next_code_point(text, pos);
    auto bytes = cp == encoding::kInvalidUtf8
                     ? std::expected<std::string, encoding::Cp932Error>(
                           std::unexpected(encoding::Cp932Error::UnrepresentableCp932))
                     : encoding::encode_cp932_text(text.substr(start, pos - start));
    if (bytes) {
      out += *bytes;
    } else {
      out.push_back('?');
    }
  }
  return out;
}

}  // namespace korvane::server_motd
