#include "messages/shares/media_class.hpp"

#include <array>

namespace korvane::protocol {
namespace {

struct ClassWord {
  std::string_view word;
  MediaClass media;
};

// In the order the words are tested: "cd" before the others, so "vcd" is a cd.
constexpr std::array<ClassWord, 6> kClassWords = {{
    {"cd", MediaClass::Cd},
    {"app", MediaClass::App},
    {"image", MediaClass::Image},
    {"text", MediaClass::Text},
    {"video", MediaClass::Video},
    {"audio", MediaClass::Audio},
}};

}  // namespace

std::string_view media_class_word(MediaClass media) {
  for (const auto& row : kClassWords) {
    if (row.media == media) return row.word;
  }
  return {};
}

std::optional<MediaClass> find_media_class(std::string_view lowered) {
  for (const auto& row : kClassWords) {
    if (lowered.find(row.word) != std::string_view::npos) return row.media;
  }
  return std::nullopt;
}

}  // namespace korvane::protocol
