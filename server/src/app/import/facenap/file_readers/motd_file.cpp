#include "app/import/facenap/file_readers/motd_file.hpp"

#include <optional>

#include <fmt/format.h>

#include "app/import/facenap/crlf_lines.hpp"
#include "cp932.hpp"

namespace korvane::facenap {

std::string motd_error_text(const FaceNapMotdError& error) {
  switch (error.kind) {
    case FaceNapMotdErrorKind::NotCp932: return "is not valid CP932";
    case FaceNapMotdErrorKind::BareLineFeed: return "ends with LF without CR";
    case FaceNapMotdErrorKind::StrayCarriageReturn: return "has CR that is not followed by LF";
    case FaceNapMotdErrorKind::NulCharacter: return "contains NUL";
    case FaceNapMotdErrorKind::LineTooLong:
      return fmt::format("is {} bytes, over the {}-byte client limit", error.length, error.limit);
  }
  return {};
}

std::string_view motd_error_id(FaceNapMotdErrorKind kind) {
  switch (kind) {
    case FaceNapMotdErrorKind::NotCp932: return "motd-not-cp932";
    case FaceNapMotdErrorKind::BareLineFeed: return "motd-bare-lf";
    case FaceNapMotdErrorKind::StrayCarriageReturn: return "motd-stray-cr";
    case FaceNapMotdErrorKind::NulCharacter: return "motd-nul";
    case FaceNapMotdErrorKind::LineTooLong: return "motd-line-too-long";
  }
  return "motd-not-cp932";
}

std::expected<std::string, FaceNapMotdError> parse_facenap_motd(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  CrlfLines lines(bytes);
  while (const auto line = lines.next()) {
    std::optional<FaceNapMotdErrorKind> fault;
    switch (line->fault) {
      case LineFault::None: break;
      case LineFault::BareLineFeed: fault = FaceNapMotdErrorKind::BareLineFeed; break;
      case LineFault::StrayCarriageReturn: fault = FaceNapMotdErrorKind::StrayCarriageReturn; break;
      case LineFault::NulCharacter: fault = FaceNapMotdErrorKind::NulCharacter; break;
    }
    if (fault) return std::unexpected(FaceNapMotdError{*fault, line->number});
    auto decoded = encoding::decode_cp932_text(line->text);
    if (!decoded) return std::unexpected(FaceNapMotdError{FaceNapMotdErrorKind::NotCp932, line->number});
    text += *decoded;
    text.push_back('\n');
  }
  return text;
}

}  // namespace korvane::facenap
