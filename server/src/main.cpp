#include "lib/command_line.hpp"

int main(int argc, char** argv) { korvane::lib::program_main(argc, argv); }
