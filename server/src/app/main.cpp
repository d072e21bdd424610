#include "app/process/command_line.hpp"
#include "app/process/serve_run/service_bindings.hpp"
#include "app/bindings/bindings.hpp"

int main(int argc, char** argv) {
  korvane::lib::set_service_bindings(korvane::main::production_service_bindings());
  korvane::lib::program_main(argc, argv);
}
