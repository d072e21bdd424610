// The path of this build's korvane-server, the only build-specific text of the programs that start
// it: kept in this one small source so the others compile alike in every checkout.
#include "server_process.hpp"

namespace korvane::test_helpers {

const char* server_binary() { return KORVANE_SERVER_BINARY; }

}  // namespace korvane::test_helpers
