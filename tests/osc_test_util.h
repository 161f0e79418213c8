// Building OSC packets byte by byte for the tests.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vxtest {

using Bytes = std::vector<uint8_t>;

struct OscBytes {
  Bytes b;
  // The characters, a NUL, and NULs up to a multiple of 4.
  OscBytes& str(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    while (b.size() % 4) b.push_back(0);
    return *this;
  }
  OscBytes& u32(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
    return *this;
  }
  OscBytes& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
  OscBytes& f32(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return u32(v);
  }
  OscBytes& u64(uint64_t v) { return u32(static_cast<uint32_t>(v >> 32)).u32(static_cast<uint32_t>(v)); }
  OscBytes& f64(double d) {
    uint64_t v;
    std::memcpy(&v, &d, 8);
    return u64(v);
  }
  OscBytes& raw(const Bytes& r) {
    b.insert(b.end(), r.begin(), r.end());
    return *this;
  }
  OscBytes& raw(const std::string& r) {
    b.insert(b.end(), r.begin(), r.end());
    return *this;
  }
  operator Bytes() const { return b; }
};

// "#bundle", a time tag of 1 (immediately), then each element with its size.
inline Bytes osc_bundle(const std::vector<Bytes>& elements, uint64_t time_tag = 1) {
  OscBytes o;
  o.str("#bundle").u64(time_tag);
  for (const auto& e : elements) o.i32(static_cast<int32_t>(e.size())).raw(e);
  return o;
}

// A typed message: the address, the tags and the argument bytes already encoded.
inline Bytes osc_typed(const std::string& address, const std::string& tags, const Bytes& args = {}) {
  return OscBytes().str(address).str("," + tags).raw(args);
}

// A UDP port on the loopback that was free a moment ago.
inline int free_udp_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  ::close(fd);
  return ok ? ntohs(a.sin_port) : 0;
}

// Sends one datagram to the loopback port from the socket `fd`; true when it went out whole.
inline bool send_udp(int fd, int port, const Bytes& p) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(p.size());
}

inline int udp_socket() { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

}  // namespace vxtest
