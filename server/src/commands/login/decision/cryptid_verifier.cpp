#include "commands/login/decision/cryptid_verifier.hpp"

#include <utility>

#include "base/security/cryptid_password_check.hpp"

namespace korvane::login {

namespace {

class FacenapCryptidVerifier final : public CryptIdVerifier {
 public:
  FacenapCryptidVerifier(db::MainDatabase database, std::ostream& diagnostics)
      : database_(std::move(database)), diagnostics_(diagnostics) {}

  bool verify_facenap_cryptid_password(std::string_view user_name, std::string_view password) override {
    return security::check_facenap_cryptid_login(database_, user_name, password, diagnostics_);
  }

 private:
  db::MainDatabase database_;
  std::ostream& diagnostics_;
};

}  // namespace

std::shared_ptr<CryptIdVerifier> facenap_cryptid_verifier(db::MainDatabase database, std::ostream& diagnostics) {
  return std::make_shared<FacenapCryptidVerifier>(std::move(database), diagnostics);
}

}  // namespace korvane::login
