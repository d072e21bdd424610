#pragma once
// The character test both files of the text reader use.

namespace korvane::json::text_detail {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace korvane::json::text_detail
