#pragma once
// The TCP ports a process listens on, and the connections it holds, read from /proc: the socket
// inodes among its descriptors matched against the entries of /proc/net/tcp and /proc/net/tcp6.
// Unlike a connection attempt, this cannot be fooled by another process on the same machine.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace korvane::test_helpers {

inline std::set<std::string> socket_inodes_of(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code unreadable;
    const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).native();
    if (!unreadable && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

inline std::uint16_t port_of_entry(const std::string& address) {
  const auto colon = address.rfind(':');
  return colon == std::string::npos ? 0 : static_cast<std::uint16_t>(std::stoul(address.substr(colon + 1), nullptr, 16));
}

// The bytes waiting to be sent on the process's connection to the peer port `remote_port` (its
// reader has not taken them); none when the process holds no such connection.
inline std::optional<std::uint64_t> send_queue_to(pid_t pid, std::uint16_t remote_port) {
  const auto inodes = socket_inodes_of(pid);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (!inodes.contains(inode) || port_of_entry(remote) != remote_port) continue;
      return std::stoull(queues.substr(0, queues.find(':')), nullptr, 16);
    }
  }
  return std::nullopt;
}

// The local port of a connected IPv4 socket: the peer port under which the server knows it.
inline std::uint16_t local_port_of(int fd) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

// True once the process holds no connection to the peer port `remote_port` any more (it has
// closed its descriptor, whatever the kernel still sends for it), by `until`.
inline bool process_lets_go(pid_t pid, std::uint16_t remote_port, std::chrono::steady_clock::time_point until) {
  while (std::chrono::steady_clock::now() < until) {
    if (!send_queue_to(pid, remote_port)) return true;
    pollfd none{-1, 0, 0};
    ::poll(&none, 0, 200);
  }
  return false;
}

inline std::set<std::uint16_t> listening_ports_of(pid_t pid) {
  const auto inodes = socket_inodes_of(pid);
  std::set<std::uint16_t> ports;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state != "0A" || !inodes.contains(inode)) continue;  // 0A: listening
      if (const auto port = port_of_entry(local); port != 0) ports.insert(port);
    }
  }
  return ports;
}

}  // namespace korvane::test_helpers
