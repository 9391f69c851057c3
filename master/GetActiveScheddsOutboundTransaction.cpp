/*
 * Asks the central manager for the active scheduling daemons and collects those the machine table
 * knows. Names arrive one element at a time until an integer element ends the answer, and only
 * then is the list replaced.
 */
#include "GetActiveScheddsOutboundTransaction.h"

#include "ActiveScheddList.h"
#include "config/CvMachine.h"
#include "fwork/AllCommands.h"
#include "sdo/Context.h"
#include "sdo/Element.h"
#include "util/Debug.h"

GetActiveScheddsOutboundTransaction::GetActiveScheddsOutboundTransaction(ActiveScheddList& list)
    : OutboundTransAction(GetActiveScheddsCmd, SockStream), list_(list) {
  sender = CV_XactMaster;
}

void GetActiveScheddsOutboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  status = stream->endofrecord(1);
  if (!status) {
    dprintfx(D_ALWAYS, "Unable to send endofrecord to central manager for active schedd request.\n");
    return;
  }
  dprintfx(D_FULLDEBUG, "Requesting list of active schedds from central manager.\n");
  // The request is out; the stream now turns to reading the answer.
  stream->decode();
  SimpleVector<CvMachine*> collected(0, 5);
  for (;;) {
    Element* e = nullptr;
    status = Element::route_decode(*stream, e);
    if (!status) {
      dprintfx(D_ALWAYS, "Unable to receive active schedd name from central manager.\n");
      break;
    }
    // No element at all names no machine.
    if (!e) continue;
    if (e->type() == CV_IntegerType) {
      release_element(e);
      stream->skiprecord();
      // With nothing collected the old list is kept rather than emptied.
      if (collected.size() >= 1) {
        dprintfx(D_FULLDEBUG, "Received %d active schedds from central manager.\n", collected.size());
        list_.setActiveSchedds(collected);
      }
      break;
    }
    string name;
    e->to_string(name);
    release_element(e);
    Machine* m = Machine::find_machine(name.c_str(), 1);
    auto* known = dynamic_cast<CvMachine*>(m);
    // A known machine keeps its reference in collected until the loop at the end; one of another
    // type is released at once.
    if (known) {
      collected.insert(known);
    } else if (m) {
      m->rel_ref(fn);
    }
  }
  // The list took references of its own.
  for (int i = 0; i < collected.size(); ++i) collected[i]->rel_ref(fn);
}
