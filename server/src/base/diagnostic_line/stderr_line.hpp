#pragma once
// The one writer of diagnostic lines to standard error (fd 2): a line goes out whole, in one write
// under one process-wide lock, so that the lines of different threads never interleave, however
// long they are. Any code of the process may call it, from any thread.
// std::cerr and std::clog can be made to write through it: what a thread writes to them in pieces
// ("KORVANE_X a=" << a << '\n') then leaves as whole lines, each once its line feed is written.

#include <string_view>

namespace korvane::diagnostic_line {

// The text and a line feed.
void write_stderr_line(std::string_view text);

// Text of whole lines, each ended by its line feed, in one write.
void write_stderr_lines(std::string_view lines);

// From now on std::cerr and std::clog gather what each thread writes to them and hand it to the
// line writer line by line; a flush hands on nothing unfinished. A thread that ends with a line
// unfinished has it ended with a line feed, and so has a line that reaches 64 KiB. Called once at
// the start of the program, before any other thread writes to them.
void gather_standard_error_lines();

}  // namespace korvane::diagnostic_line
