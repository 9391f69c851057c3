// UserOrderInboundTransaction is the common form of a user's order to the
// central manager that carries one parameters object (Parms, a CmdParms),
// then the end of record: the object is read, the rest of the record
// skipped so that even a bad request is answered, the user on whose behalf
// it comes taken from the authenticated peer
// (RemoveInboundTransaction::issuer), and one int answered: -1 when the
// parameters could not be read or are not of the order's kind ("<prefix>:
// Cannot receive <what> parameters from <peer>." logged), 0 when nobody can
// be trusted to have sent them, else what act() answers.
#pragma once

#include "RemoveInboundTransaction.h"
#include "fwork/InboundTransAction.h"
#include "net/CvRouteDaemon.h"
#include "net/PeerIdentity.h"
#include "sdo/Context.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

template <class Parms>
class UserOrderInboundTransaction : public InboundTransAction {
 public:
  void do_command() override {
    stream->decode();
    stream->routeFlag(make_route_flag(CV_XactCommand, CV_XactCM, command_));
    Element* e = nullptr;
    int read = stream->route(e);
    status = stream->skiprecord();
    auto* parms = read ? dynamic_cast<Parms*>(e) : nullptr;
    int answer = -1;
    if (!parms) {
      const PeerIdentity* p = peerIdentity();
      dprintfx(D_ALWAYS, "%s: Cannot receive %s parameters from %s.\n", prefix_, what_,
               p && !p->address.empty() ? p->address.c_str() : "an unknown peer");
    } else {
      string who = RemoveInboundTransaction::issuer(peerIdentity(), *parms);
      answer = who.empty() ? 0 : act(*parms, who);
    }
    if (e) release_element(e);
    if (status) status = send_ack(answer);
  }

 protected:
  UserOrderInboundTransaction(int command, const char* prefix, const char* what)
      : command_(command), prefix_(prefix), what_(what) {}
  // The order carried out for who; the number of steps it was ordered for.
  virtual int act(Parms& parms, const string& who) = 0;

 private:
  int command_;
  const char* prefix_;
  const char* what_;
};
