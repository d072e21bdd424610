#pragma once
// A fake web service on 127.0.0.1 (and on [::1] where the host has it) for tests of the server's
// outgoing requests: plain HTTP, or HTTPS with a CA and a leaf certificate (for the IPs 127.0.0.1
// and ::1) that the fake makes itself and whose CA file it writes where the test says. One thread
// accepts and answers one request per connection with whatever the test's handler returns (the
// whole reply, status line included). Never reaches beyond loopback.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "data_roots/test_certificates.hpp"

namespace korvane::test_helpers {

// The reply of one request: "HTTP/1.1 <status> X", Content-Length, Connection: close, the
// extra header lines given (each ending in CR LF), and the body.
inline std::string web_reply(int status, const std::string& body, const std::string& extra_headers = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
}

class LocalWebFake {
 public:
  // The request's head and body as received; the reply to send.
  using Handler = std::function<std::string(const std::string& request)>;

  // Plain HTTP when `ca_file` is empty; otherwise HTTPS, with the CA written to `ca_file`.
  LocalWebFake(Handler handler, const std::filesystem::path& ca_file = {}) : handler_(std::move(handler)) {
    // A client that stops reading (a body past its limit) must not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    if (!ca_file.empty()) make_tls(ca_file);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    listener6_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address6{};
    address6.sin6_family = AF_INET6;
    address6.sin6_addr = in6addr_loopback;
    socklen_t length6 = sizeof address6;
    if (listener6_ >= 0 && (::bind(listener6_, reinterpret_cast<sockaddr*>(&address6), sizeof address6) != 0 ||
                            ::listen(listener6_, 16) != 0 ||
                            ::getsockname(listener6_, reinterpret_cast<sockaddr*>(&address6), &length6) != 0)) {
      ::close(listener6_);
      listener6_ = -1;
    }
    if (listener6_ >= 0) port6_ = ntohs(address6.sin6_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LocalWebFake() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    if (listener6_ >= 0) ::close(listener6_);
    if (context_) SSL_CTX_free(context_);
  }
  LocalWebFake(const LocalWebFake&) = delete;
  LocalWebFake& operator=(const LocalWebFake&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base_url() const {
    return std::string(context_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  }
  // 0 when the host has no IPv6 loopback.
  std::uint16_t port6() const { return port6_; }
  std::string base_url6() const {
    return std::string(context_ ? "https" : "http") + "://[::1]:" + std::to_string(port6_);
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // A request is complete at the end of its head, plus Content-Length bytes when it has them.
  static bool complete(const std::string& data) {
    const auto head_end = data.find("\r\n\r\n");
    if (head_end == std::string::npos) return false;
    std::string head = data.substr(0, head_end);
    for (char& c : head) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const auto field = head.find("\r\ncontent-length:");
    if (field == std::string::npos) return true;
    const std::size_t length = std::stoul(head.substr(field + 17));
    return data.size() >= head_end + 4 + length;
  }

  void serve() {
    while (!stop_) {
      pollfd ready[2] = {{listener_, POLLIN, 0}, {listener6_, POLLIN, 0}};
      if (::poll(ready, listener6_ >= 0 ? 2 : 1, 50) <= 0) continue;
      for (const pollfd& one : ready) {
        if (one.fd < 0 || (one.revents & POLLIN) == 0) continue;
        const int fd = ::accept4(one.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        answer(fd);
        ::close(fd);
      }
    }
  }

  void answer(int fd) {
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* tls = nullptr;
    if (context_) {
      tls = SSL_new(context_);
      SSL_set_fd(tls, fd);
      if (SSL_accept(tls) != 1) {
        SSL_free(tls);
        return;
      }
    }
    std::string request;
    char buffer[4096];
    while (!complete(request)) {
      const int n = tls ? SSL_read(tls, buffer, sizeof buffer) : static_cast<int>(::read(fd, buffer, sizeof buffer));
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    const std::string reply = handler_(request);
    std::size_t sent = 0;
    while (sent < reply.size()) {
      const int left = static_cast<int>(reply.size() - sent);
      const int n = tls ? SSL_write(tls, reply.data() + sent, left) : static_cast<int>(::send(fd, reply.data() + sent, left, MSG_NOSIGNAL));
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    if (tls) {
      SSL_shutdown(tls);
      SSL_free(tls);
    }
  }

  static X509* new_certificate(EVP_PKEY* key, const char* common_name, long serial) {
    X509* certificate = X509_new();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    return certificate;
  }

  void make_tls(const std::filesystem::path& ca_file) {
    EVP_PKEY* ca_key = EVP_EC_gen("P-256");
    X509* ca = new_certificate(ca_key, "korvane test CA", 1);
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    add_certificate_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    add_certificate_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_certificate_extension(ca, ca, NID_subject_key_identifier, "hash");
    X509_sign(ca, ca_key, EVP_sha256());

    EVP_PKEY* leaf_key = EVP_EC_gen("P-256");
    X509* leaf = new_certificate(leaf_key, "127.0.0.1", 2);
    X509_set_issuer_name(leaf, X509_get_subject_name(ca));
    add_certificate_extension(leaf, ca, NID_basic_constraints, "critical,CA:FALSE");
    add_certificate_extension(leaf, ca, NID_subject_alt_name, "IP:127.0.0.1,IP:::1");
    add_certificate_extension(leaf, ca, NID_ext_key_usage, "serverAuth");
    add_certificate_extension(leaf, ca, NID_authority_key_identifier, "keyid");
    X509_sign(leaf, ca_key, EVP_sha256());

    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(out, ca);
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    std::ofstream(ca_file, std::ios::binary).write(data, size);
    BIO_free(out);

    context_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(context_, leaf);
    SSL_CTX_use_PrivateKey(context_, leaf_key);
    X509_free(leaf);
    X509_free(ca);
    EVP_PKEY_free(leaf_key);
    EVP_PKEY_free(ca_key);
  }

  Handler handler_;
  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  int listener6_ = -1;
  std::uint16_t port_ = 0;
  std::uint16_t port6_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace korvane::test_helpers
