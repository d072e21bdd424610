#pragma once
// The CryptID verifier a registered login falls back on when the regular password check did not
// match: the FaceNap CryptID check against the main database, answered false on any storage
// trouble (which it reports on the diagnostics stream).

#include <iostream>
#include <memory>

#include "commands/login/decision/login_services.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::login {

std::shared_ptr<CryptIdVerifier> facenap_cryptid_verifier(db::MainDatabase database,
                                                          std::ostream& diagnostics = std::cerr);

}  // namespace korvane::login
