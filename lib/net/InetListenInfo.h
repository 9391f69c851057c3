// InetListenInfo is a listener on an internet port or service: TCP (the
// default) or UDP, IPv4 (the default) or IPv6, on every address or on one
// (tests bind 127.0.0.N).
//
// Ownership: the service name is a heap copy that the destructor frees; the
// socket is the ListenInfo's.
// Thread safety: as ListenInfo; the setters and open() REQUIRE that no thread
// serves the listener.
// Failures: open() answers -1 with errno set and leaves no socket.
#pragma once

#include <sys/socket.h>

#include "net/CvSocket.h"
#include "net/ListenInfo.h"

class InetListenInfo : public ListenInfo {
 public:
  explicit InetListenInfo(int port = 0, const char* service = nullptr, const char* id = nullptr);
  ~InetListenInfo() override;

  int port() const { return port_; }
  void setPort(int port) { port_ = port; }
  // Null when none.
  const char* service() const { return service_; }
  void setService(const char* service);
  // A numeric address to bind; null or "" for every address.
  void setAddress(const char* address) { address_ = address; }
  const char* address() const { return address_.c_str(); }
  void setFamily(int family) { family_ = family; }
  int family() const { return family_; }
  void setType(int type) { type_ = type; }
  int type() const { return type_; }

  // Opens the socket, replacing any socket held: the port when it is above
  // 0, else the service's port when the system knows the service, else a
  // port the system picks; port() then answers the port bound. Stream
  // sockets listen with at least `backlog` slots.
  int open(int backlog = CvSocket::kListenBacklog);

 private:
  int port_;
  char* service_;
  string address_;
  int family_ = AF_INET;
  int type_ = SOCK_STREAM;
};
