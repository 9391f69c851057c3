// CommandDriver<CMD>::run is the entry that a command table holds for every
// accepted number: it creates the inbound transaction of class CMD on the
// connection's stream, counts it against the peer machine, lets its filter
// refuse it, runs it to completion, counts a failure and drops its
// reference. Answers 1 when the transaction succeeded and the stream still
// has its connection, else 0.
#pragma once

#include "fwork/InboundTransAction.h"
#include "net/TransActionCounter.h"
#include "thread/Thread.h"
#include "util/Debug.h"
#include "util/FunctionText.h"
#include "util/Ref.h"

template <class CMD>
class CommandDriver {
 public:
  static int run(CvStream& stream, Machine* machine, void* argument) {
    static const std::string fn = template_function_text(
        "static int CommandDriver<CMD>::run(CvStream&, Machine*, void*)", __PRETTY_FUNCTION__);
    CMD* t = new CMD();
    t->setStream(&stream);
    t->setMachine(machine);
    t->setPeerIdentity(current_peer_identity());
    Ref<CMD> held(t, nullptr);
    dprintfx(D_REFCOUNT, "%s: Transaction[%p] reference count incremented to %d\n", fn.c_str(),
             static_cast<void*>(t), t->display_ref());
    t->setParm(argument);
    if (machine) machine->transactionCounter().incrData(TransActionCounter::TOTAL_IN_TRANSACTIONS);
    if (t->commandFilter()) {
      dprintfx(D_CATALOG | D_NETWORK, 29, 1, "%1$s: Filter prevented transaction from executing.\n",
               dprintf_command());
      // Its record is never read, so the command reader ends the connection.
      note_refused_transaction();
    } else {
      while (t->reExecute() == 0) {
      }
      Thread::loseControl();
    }
    if (t->getStatus() == 0 && machine)
      machine->transactionCounter().incrData(TransActionCounter::FAILED_IN_TRANSACTIONS);
    int result = (t->getStatus() != 0 && stream.fileDesc() != nullptr) ? 1 : 0;
    dprintfx(D_REFCOUNT, "%s: Transaction[%p] reference count decremented to %d\n", fn.c_str(),
             static_cast<void*>(t), t->display_ref() - 1);
    return result;
  }
};
