// OrderSink plays a daemon that a master sends orders or notices to, for the
// system tests: a network process listening on one given port (all
// addresses) that records every transaction of the numbers it was given, in
// order of arrival, with the peer's authenticated user and claimed host and
// what the body held. The body is read by number:
//   nothing: 14, 45-48, 68-70, 170, 194-196, 198-200, 229;
//   one routed int element: 111, 112, 113, 145 (answered with an int 1, as
//     the daemons answer an on/off order);
//   one routed CtlParms: 61, 85, 86 (its type and class list);
//   one string, or none (an empty notice: whole false, no string): 66, 67,
//     189, 192, 193, 197;
//   a string and an int: 36; two ints: 169.
// Any other number's record is skipped unread. A body that does not read as
// its number says is recorded with whole false.
//
// Several sinks may live in one test process, one per port: a connection
// thread finds its sink by the connection's local port. Stream connections
// only. Thread-safe; the destructor closes the listener and waits for the
// connection threads.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "api/common/CtlParms.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/CvNetProcess.h"
#include "fwork/InboundTransAction.h"
#include "net/PeerIdentity.h"
#include "sdo/Context.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "tests/system/common/Recorder.h"
#include "thread/FileDesc.h"
#include "util/Ref.h"

struct SinkRecord {
  int number = -1;
  std::string user;  // authenticated user, empty when not authenticated
  std::string host;  // the host the peer claims
  std::vector<int> ints;
  std::vector<std::string> strings;
  int ctl_type = -1;
  std::vector<std::string> classes;
  bool whole = true;
};

class OrderSink : public CvNetProcess {
 public:
  enum Body { kNone, kIntElement, kCtlParms, kString, kStringInt, kTwoInts, kUnread };

  explicit OrderSink(std::vector<int> numbers) : numbers_(std::move(numbers)) {}
  ~OrderSink() override {
    closeListeners();
    stopConnections(10000);
    std::lock_guard<std::mutex> g(registry_lock());
    if (port_ > 0) registry().erase(port_);
  }

  // Listens on port (all addresses); the port, or -1.
  int start(int port) {
    initialize(0, nullptr);
    for (int n : numbers_) commandTable->initCmd(n, command_name(n), CommandDriver<SinkIn>::run);
    {
      std::lock_guard<std::mutex> g(registry_lock());
      registry()[port] = this;
      port_ = port;
    }
    return openStreamListener(port);
  }

  Recorder<SinkRecord> records;

  // The numbers received so far, in order.
  std::vector<int> numbers() {
    std::vector<int> out;
    for (const SinkRecord& r : records.items()) out.push_back(r.number);
    return out;
  }
  // Waits at most ms until count records of number arrived.
  bool waitFor(int number, int count, int ms) {
    return records.waitFor(
        [&](const std::vector<SinkRecord>& got) {
          int n = 0;
          for (const SinkRecord& r : got) n += r.number == number;
          return n >= count;
        },
        ms);
  }

  static Body bodyOf(int number) {
    switch (number) {
      case 14:
      case 45:
      case 46:
      case 47:
      case 48:
      case 68:
      case 69:
      case 70:
      case 170:
      case 194:
      case 195:
      case 196:
      case 198:
      case 199:
      case 200:
      case 229:
        return kNone;
      case 111:
      case 112:
      case 113:
      case 145:
        return kIntElement;
      case 61:
      case 85:
      case 86:
        return kCtlParms;
      case 66:
      case 67:
      case 189:
      case 192:
      case 193:
      case 197:
        return kString;
      case 36:
        return kStringInt;
      case 169:
        return kTwoInts;
      default:
        return kUnread;
    }
  }
  static bool answers(int number) { return bodyOf(number) == kIntElement; }

 private:
  static std::mutex& registry_lock() {
    static std::mutex m;
    return m;
  }
  static std::map<int, OrderSink*>& registry() {
    static std::map<int, OrderSink*> r;
    return r;
  }
  static OrderSink* sinkOf(CvStream& s) {
    FileDesc* fd = s.fileDesc();
    if (!fd) return nullptr;
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (getsockname(fd->fd(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return nullptr;
    int port = a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    std::lock_guard<std::mutex> g(registry_lock());
    auto it = registry().find(port);
    return it == registry().end() ? nullptr : it->second;
  }

  class SinkIn : public InboundTransAction {
   public:
    void do_command() override {
      SinkRecord r;
      r.number = static_cast<int>(stream->routeFlag() & 0xffffff);
      if (const PeerIdentity* p = peerIdentity()) {
        if (p->authenticated) r.user = p->user.c_str();
        r.host = p->host.c_str();
      }
      stream->decode();
      r.whole = readBody(r);
      status = stream->skiprecord();
      if (status && answers(r.number)) {
        int one = 1;
        stream->encode();
        status = stream->route(one) && stream->endofrecord(1);
      }
      if (OrderSink* sink = sinkOf(*stream)) sink->records.add(r);
    }

   private:
    bool readBody(SinkRecord& r) {
      switch (bodyOf(r.number)) {
        case kNone:
        case kUnread:
          return true;
        case kIntElement: {
          Element* e = nullptr;
          int v = 0;
          bool ok = Element::route_decode(*stream, e) && e && e->to_int(v);
          if (ok) r.ints.push_back(v);
          if (e) release_element(e);
          return ok;
        }
        case kCtlParms: {
          Ref<CtlParms> parms(new CtlParms(CMD_FROM_USER), "OrderSink");
          Element* e = parms.get();
          if (!Element::route_decode(*stream, e)) return false;
          r.ctl_type = parms->getType();
          for (int i = 0; i < parms->Commandlist.size(); ++i)
            r.classes.push_back(parms->Commandlist[i].c_str());
          return true;
        }
        case kString: {
          string s;
          if (!stream->route(s)) return false;
          r.strings.push_back(s.c_str());
          return true;
        }
        case kStringInt: {
          string s;
          int v = 0;
          if (!stream->route(s) || !stream->route(v)) return false;
          r.strings.push_back(s.c_str());
          r.ints.push_back(v);
          return true;
        }
        case kTwoInts: {
          int a = 0, b = 0;
          if (!stream->route(a) || !stream->route(b)) return false;
          r.ints = {a, b};
          return true;
        }
      }
      return false;
    }
  };

  std::vector<int> numbers_;
  int port_ = -1;
};
