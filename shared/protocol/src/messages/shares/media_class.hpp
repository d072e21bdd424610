#pragma once
// The media classes of typed shares and of a search's TYPE clause, recognised by a word that a
// lower-cased class text contains ("audio/mpeg" is audio, "vcd" is cd).

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane::protocol {

enum class MediaClass : std::uint8_t { Audio = 0, Video = 1, Image = 2, Text = 3, App = 4, Cd = 5 };

// "audio", "video", "image", "text", "app", "cd".
std::string_view media_class_word(MediaClass media);

// The first class whose word the (lower-cased) text contains, tested in the order cd, app,
// image, text, video, audio; none when it contains none of them.
std::optional<MediaClass> find_media_class(std::string_view lowered);

}  // namespace korvane::protocol
