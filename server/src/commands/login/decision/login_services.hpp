#pragma once
// What the login credential tasks use of services that live elsewhere: the audit side of the
// operation log and the FaceNap CryptID password check. The operation-log service and the FaceNap
// import implement these; tests hand in doubles. Implementations may be called from any
// blocking-pool thread.

#include <cstdint>
#include <string_view>

namespace korvane::login {

inline constexpr std::string_view kReissueConsumedAction = "authentication.password.reissue.consumed";

enum class AuditActionOutcome : std::uint8_t { Success, Rejected, Failure };

class LoginAuditLog {
 public:
  virtual ~LoginAuditLog() = default;
  // Records one audit action. A failure is the log's own business (it writes its degraded
  // line); the caller's outcome never changes.
  virtual void record_audit_action(std::string_view actor, std::string_view action,
                                   std::string_view target, AuditActionOutcome outcome,
                                   std::uint64_t trailing_value) = 0;
};

class CryptIdVerifier {
 public:
  virtual ~CryptIdVerifier() = default;
  // Whether the password is the user's FaceNap CryptID password. Storage trouble is logged by
  // the verifier and answers false.
  virtual bool verify_facenap_cryptid_password(std::string_view user_name,
                                               std::string_view password) = 0;
};

}  // namespace korvane::login
