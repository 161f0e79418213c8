// Datagrams: a UDP socket with a receiving thread of its own, for network control input.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace vx::plat {

// Called on the receiving thread for every datagram, with the bytes valid for the call only.
using DatagramHandler = void (*)(const uint8_t* data, size_t size, void* ctx);

class DatagramReceiver {
 public:
  DatagramReceiver() = default;
  DatagramReceiver(const DatagramReceiver&) = delete;
  DatagramReceiver& operator=(const DatagramReceiver&) = delete;
  ~DatagramReceiver() { stop(); }

  // Binds a UDP socket to the numeric address `ip` (IPv4 or IPv6) and `port` (0: any free
  // port) and starts the thread that hands each datagram to `handler`. False, with the reason
  // in `error`, when the address does not parse or the socket cannot be bound.
  bool start(const char* ip, int port, DatagramHandler handler, void* ctx, std::string* error);
  // Wakes the thread, joins it and closes the socket. Safe to call when not started.
  void stop();
  bool running() const { return thread_.joinable(); }
  // The port the socket is bound to (the chosen one when started with 0).
  int port() const { return port_; }
  // Datagrams the system dropped because the socket's buffer was full.
  uint64_t system_drops() const { return system_drops_.load(std::memory_order_relaxed); }
  // Datagrams handed to the handler.
  uint64_t received() const { return received_.load(std::memory_order_relaxed); }

 private:
  void loop();

  int fd_ = -1;
  int wake_fd_ = -1;
  int port_ = 0;
  DatagramHandler handler_ = nullptr;
  void* ctx_ = nullptr;
  std::thread thread_;
  std::atomic<uint64_t> system_drops_{0};
  std::atomic<uint64_t> received_{0};
};

}  // namespace vx::plat
