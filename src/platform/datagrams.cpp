/*
 * Receives UDP datagrams on a thread of its own and hands each one whole to the caller's handler.
 * start resolves a numeric address, binds a socket, records the port actually bound and starts
 * loop; stop wakes loop through an eventfd, joins it and closes both descriptors. loop polls the
 * socket and the eventfd, drains every waiting datagram without blocking, and keeps atomic counts
 * of the datagrams received and of the kernel's drops.
 */
#include "platform/datagrams.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace vx::plat {

namespace {

// The largest UDP payload: every datagram fits whole, so none is ever cut short.
constexpr size_t kMaxDatagram = 65536;

void set_error(std::string* error, const std::string& text) {
  if (error) *error = text;
}

}  // namespace

bool DatagramReceiver::start(const char* ip, int port, DatagramHandler handler, void* ctx, std::string* error) {
  // Stopping first lets start be called on a running receiver; a failed start leaves it stopped.
  stop();
  if (!handler || port < 0 || port > 65535) {
    set_error(error, "bad port");
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  // Numeric only: a name would mean a lookup on the network at start-up.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  // A null or empty ip binds to the loopback address.
  const int gai = ::getaddrinfo(ip && *ip ? ip : "127.0.0.1", service.c_str(), &hints, &res);
  if (gai != 0 || !res) {
    set_error(error, std::string("bad address: ") + ::gai_strerror(gai));
    return false;
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(res, ::freeaddrinfo);
  const int fd = ::socket(res->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    set_error(error, std::strerror(errno));
    return false;
  }
  // A burst from a sequencer should wait in the socket rather than be lost; the kernel caps
  // the request at its own maximum.
  const int rcvbuf = 1 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  // Ask for the count of datagrams the system dropped with every read.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
  if (::bind(fd, res->ai_addr, res->ai_addrlen) != 0) {
    set_error(error, std::strerror(errno));
    ::close(fd);
    return false;
  }
  sockaddr_storage bound{};
  socklen_t bound_len = sizeof bound;
  // With port 0 the system picks one; getsockname reads back the port bound, and the requested
  // port stays if that call fails.
  port_ = port;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_len) == 0) {
    if (bound.ss_family == AF_INET)
      port_ = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    else if (bound.ss_family == AF_INET6)
      port_ = ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  }
  // The eventfd is how stop ends the poll, which otherwise waits without limit.
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    set_error(error, std::strerror(errno));
    ::close(fd);
    return false;
  }
  fd_ = fd;
  wake_fd_ = wake;
  handler_ = handler;
  ctx_ = ctx;
  system_drops_ = 0;
  received_ = 0;
  thread_ = std::thread([this] { loop(); });
  return true;
}

void DatagramReceiver::stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    // Any write makes the eventfd readable, which ends loop.
    ssize_t w = ::write(wake_fd_, &one, sizeof one);
    (void)w;
    thread_.join();
  }
  if (fd_ >= 0) ::close(fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  fd_ = wake_fd_ = -1;
}

void DatagramReceiver::loop() {
  std::unique_ptr<uint8_t[]> buf(new uint8_t[kMaxDatagram]);
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint32_t))];
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A wake-up ends the loop even with datagrams still waiting.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    // Drain what is waiting before polling again.
    for (;;) {
      iovec iov{buf.get(), kMaxDatagram};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      const ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT);
      // With MSG_DONTWAIT an empty queue returns an error, which ends the drain.
      if (n < 0) break;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
          uint32_t drops = 0;
          std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
          // The kernel reports a running total for the socket, so it is stored rather than added.
          system_drops_.store(drops, std::memory_order_relaxed);
        }
      received_.fetch_add(1, std::memory_order_relaxed);
      // The handler runs on this thread and sees the buffer only during the call; the next
      // datagram overwrites it.
      handler_(buf.get(), static_cast<size_t>(n), ctx_);
    }
  }
}

}  // namespace vx::plat
