#include "admin/listener/lifecycle/stream_reader_progress.hpp"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <linux/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace korvane::admin_lifecycle {

bool StreamReaderProgress::observe(std::uint64_t queued, std::uint64_t acked, Clock::time_point now) {
  if (queued == 0 || !last_acked_ || acked != *last_acked_) {
    last_acked_ = acked;
    since_ = now;
    return true;
  }
  return now - since_ < limit_;
}

bool StreamReaderProgress::observe_socket(int fd, Clock::time_point now) {
  int queued = 0;
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) {
    return true;
  }
  return observe(static_cast<std::uint64_t>(queued > 0 ? queued : 0), info.tcpi_bytes_acked, now);
}

}  // namespace korvane::admin_lifecycle
