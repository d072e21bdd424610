#pragma once
// A real SMTP server for the end-to-end tests: Debian's aiosmtpd (python3-aiosmtpd), started on
// a free loopback port by the test, plain, with STARTTLS required, or with TLS from the first
// byte, and optionally asking for a login. Every message it accepts is written as one file into
// the sink's folder. Skips the test with a printed reason when aiosmtpd is absent. Also reads
// the temporary password out of a reissue mail.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "clients/loopback_client.hpp"
#include "binary/reserved_port.hpp"

namespace korvane::test_helpers {

inline constexpr const char* kSinkPython = "/usr/bin/python3";

inline constexpr const char* kSmtpSinkScript = R"py(
import asyncio, os, ssl, sys, time
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

port, mode, folder = int(sys.argv[1]), sys.argv[2], sys.argv[3]
cert, key, login = (sys.argv[4:7] + ["", "", ""])[:3]

class Keep:
    count = 0
    async def handle_DATA(self, server, session, envelope):
        Keep.count += 1
        path = os.path.join(folder, "%d.eml" % Keep.count)
        with open(path + ".part", "wb") as out:
            out.write(("X-Envelope-From: %s\r\nX-Envelope-To: %s\r\n" % (envelope.mail_from, ",".join(envelope.rcpt_tos))).encode())
            out.write(envelope.original_content)
        os.rename(path + ".part", path)
        return "250 OK"

def authenticate(server, session, envelope, mechanism, data):
    if isinstance(data, LoginPassword) and login and data.login.decode() + ":" + data.password.decode() == login:
        return AuthResult(success=True)
    return AuthResult(success=False, handled=False)

context = None
if mode != "plain":
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
options = dict(hostname="127.0.0.1", port=port)
if login:
    options.update(authenticator=authenticate, auth_required=True, auth_require_tls=(mode != "plain"))
if mode == "starttls":
    options.update(tls_context=context, require_starttls=True)
elif mode == "implicit":
    options.update(ssl_context=context)
controller = Controller(Keep(), **options)
controller.start()
open(os.path.join(folder, "ready"), "w").close()
while True:
    time.sleep(3600)
)py";

class SmtpSink {
 public:
  // mode: "plain", "starttls" or "implicit"; the last two need the certificate and key files.
  // login: "user:password" makes the sink ask for exactly that login.
  SmtpSink(const std::filesystem::path& folder, std::string mode, const std::filesystem::path& cert = {},
           const std::filesystem::path& key = {}, std::string login = {})
      : folder_(folder), port_(held_.port()) {
    std::filesystem::create_directories(folder_);
    const auto script = folder_ / "sink.py";
    std::ofstream(script) << kSmtpSinkScript;
    std::vector<std::string> args{kSinkPython, script.native(), std::to_string(port_), std::move(mode),
                                  folder_.native(), cert.native(), key.native(), std::move(login)};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, kSinkPython, nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pid_ > 0 && !std::filesystem::exists(folder_ / "ready") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~SmtpSink() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;

  static bool available() {
    return ::access(kSinkPython, X_OK) == 0 &&
           std::system((std::string(kSinkPython) + " -c 'import aiosmtpd' 2>/dev/null").c_str()) == 0;
  }
  bool ready() const { return pid_ > 0 && std::filesystem::exists(folder_ / "ready"); }
  std::uint16_t port() const { return port_; }

  // The accepted messages in order, each as it was received; waits up to `limit` for `count`.
  std::vector<std::string> messages(std::size_t count = 1,
                                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::string> found;
    while (true) {
      found.clear();
      for (std::size_t n = 1;; ++n) {
        std::ifstream in(folder_ / (std::to_string(n) + ".eml"), std::ios::binary);
        if (!in) break;
        std::ostringstream text;
        text << in.rdbuf();
        found.push_back(text.str());
      }
      if (found.size() >= count || std::chrono::steady_clock::now() >= deadline) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  std::filesystem::path folder_;
  ReservedPort held_;  // the sink listens on it, with address reuse as the reservation allows
  std::uint16_t port_;
  pid_t pid_ = -1;
};

// The bytes of base64 text (characters outside the alphabet, line breaks included, skipped).
inline std::string decode_base64(std::string_view text) {
  static constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (const char c : text) {
    const auto at = kDigits.find(c);
    if (at == std::string_view::npos) continue;
    bits = (bits << 6) | static_cast<unsigned>(at);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

// The temporary password of a reissue mail as the sink kept it: the last run of exactly 12
// characters of the password alphabet in the base64 body; empty without one.
inline std::string mailed_password(const std::string& mail) {
  static constexpr std::string_view kAlphabet = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  const auto body_at = mail.find("\r\n\r\n");
  if (body_at == std::string::npos) return {};
  const std::string body = decode_base64(std::string_view(mail).substr(body_at));
  std::string password;
  for (std::size_t at = 0; at < body.size();) {
    const std::size_t end = body.find_first_not_of(kAlphabet, at);
    const std::size_t length = (end == std::string::npos ? body.size() : end) - at;
    if (length == 12) password = body.substr(at, 12);
    at = end == std::string::npos ? body.size() : end + 1;
  }
  return password;
}

}  // namespace korvane::test_helpers
