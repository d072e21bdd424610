#pragma once
// The texts the process entry shows for operating-system errors and paths, and its whole-line
// writes to standard output and standard error. Any code of the process entry may call them.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/os_error/os_error_text.hpp"

namespace korvane::lib {

// "No such file or directory (os error 2)"; see os_error/os_error_text.hpp.
using os_error::os_error_text;

// The path's bytes as text, each ill-formed UTF-8 sequence shown as U+FFFD.
std::string display_path(const std::filesystem::path& path);

// Writes every byte, going on after short writes and EINTR; false when a write failed.
bool write_all(int fd, std::string_view bytes);

// One line (the text and a line feed) in a single write, so that lines written by different
// threads never interleave; standard error's through its one line writer.
void write_line(int fd, std::string_view text);
void write_stderr_line(std::string_view text);
void write_stdout_line(std::string_view text);

}  // namespace korvane::lib
