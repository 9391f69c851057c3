#include "net/InetListenInfo.h"

#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdlib>

InetListenInfo::InetListenInfo(int port, const char* service, const char* id)
    : ListenInfo(id), port_(port), service_(strdupx(service)) {}

InetListenInfo::~InetListenInfo() {
  stopServing();
  if (service_) {
    free(service_);
    service_ = nullptr;
  }
}

void InetListenInfo::setService(const char* service) {
  char* copy = strdupx(service);
  free(service_);
  service_ = copy;
}

int InetListenInfo::open(int backlog) {
  close();
  int port = port_;
  if (port <= 0 && service_ && *service_) {
    servent se;
    servent* found = nullptr;
    char buf[1024];
    if (getservbyname_r(service_, type_ == SOCK_DGRAM ? "udp" : "tcp", &se, buf, sizeof buf, &found) == 0 &&
        found)
      port = ntohs(static_cast<uint16_t>(found->s_port));
  }
  if (port < 0) port = 0;
  auto* s = new CvSocket(family_, type_);
  int rc = s->fd() < 0 ? -1 : s->bind(address_.c_str(), port);
  if (rc == 0 && type_ == SOCK_STREAM) rc = s->listenBound(backlog);
  int bound = rc == 0 ? s->localPort() : -1;
  if (rc != 0 || bound < 0) {
    int err = errno;
    delete s;
    errno = err;
    return -1;
  }
  port_ = bound;
  setSocket(s);
  return 0;
}
