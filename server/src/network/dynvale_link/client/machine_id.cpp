#include "network/dynvale_link/client/machine_id.hpp"

#include <fstream>
#include <iterator>

#include "unicode_fold.hpp"
#include "utf8.hpp"

namespace korvane::dynvale_client {
namespace {

// A machine id is 33 bytes; anything far longer is not one.
constexpr std::streamsize kLongestRead = 4096;

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<std::size_t>(kLongestRead), '\0');
  in.read(text.data(), kLongestRead);
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (!encoding::is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> read_machine_id(const std::array<std::filesystem::path, 2>& files) {
  for (const auto& path : files) {
    auto text = read_text(path);
    if (!text) continue;
    const std::string_view trimmed = encoding::trim_unicode_space(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  return std::nullopt;
}

}  // namespace korvane::dynvale_client
