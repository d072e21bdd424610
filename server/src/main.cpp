#include "lib/command_line.hpp"
#include "lib/serve_run/service_bindings.hpp"
#include "main/bindings.hpp"

int main(int argc, char** argv) {
  korvane::lib::set_service_bindings(korvane::main::production_service_bindings());
  korvane::lib::program_main(argc, argv);
}
