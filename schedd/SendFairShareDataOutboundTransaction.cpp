#include "SendFairShareDataOutboundTransaction.h"

#include "FairShare/FairShare.h"
#include "FairShare/FairShareHashtable.h"
#include "fwork/AllCommands.h"
#include "KmDaemon.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

namespace {
const char kDoCommand[] = "virtual void SendFairShareDataOutboundTransaction::do_command()";
const char kDestructor[] =
    "virtual SendFairShareDataOutboundTransaction::~SendFairShareDataOutboundTransaction()";

// Through the process object, which forgets the daemon when it goes.
KmDaemon* running_daemon() {
  return dynamic_cast<KmDaemon*>(CvNetProcess::theCvNetProcess);
}

void log_count(int n) {
  dprintfx(D_FAIRSHARE, "FAIRSHARE: SendFairShareDataOutboundTransaction::cur_total_transactions = %d\n", n);
}
}  // namespace

std::atomic<int> SendFairShareDataOutboundTransaction::cur_total_transactions{0};

SendFairShareDataOutboundTransaction::SendFairShareDataOutboundTransaction(FairShareHashtable* table)
    : OutboundTransAction(SendFairShareDataCmd, SockStream),
      waitToBeSentFairShareHashtable(table),
      owns_table(table && table != globalTable()) {
  sender = CV_XactSchedd;
  receiver = CV_XactCM;
  log_count(++cur_total_transactions);
}

SendFairShareDataOutboundTransaction::~SendFairShareDataOutboundTransaction() {
  FairShareHashtable* table = waitToBeSentFairShareHashtable;
  const char* name = table ? table->getName().c_str() : "(null)";
  if (return_code < 0) {
    dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: Failed to send data in %s to the CM.\n", name);
  } else if (return_code == 0) {
    dprintfx(D_ALWAYS,
             "FAIRSHARE_WARNING: Data in %s hasn't been accepted by the CM because Fair Share Scheduling is "
             "turned "
             "off in the CM. Turn off Fair Share Scheduling on this Schedd.\n",
             name);
    FairShare::setOn(false);
  } else {
    dprintfx(D_FAIRSHARE, "FAIRSHARE: Data in %s has been sent successfully to the CM.\n", name);
    int current = FairShare::fair_share_interval();
    if (return_code != current) {
      dprintfx(
          D_ALWAYS,
          "FAIRSHARE_WARNING: %s: FAIR_SHARE_INTERVAL has been changed from %d to %d to be consistent with "
          "the CM.\n",
          kDestructor, current, return_code);
      FairShare::set_fair_share_interval(return_code);
    }
  }
  if (owns_table) {
    delete table;
  } else if (table && return_code > 0 && table == globalTable()) {
    table->setWaitToBeSent(false);
  }
  log_count(--cur_total_transactions);
}

FairShareHashtable* SendFairShareDataOutboundTransaction::globalTable() {
  KmDaemon* d = running_daemon();
  return d ? d->globalScheddFairShareHashtable : nullptr;
}

int SendFairShareDataOutboundTransaction::queueToCentralManager(FairShareHashtable* table) {
  const char* fn =
      "static int SendFairShareDataOutboundTransaction::queueToCentralManager(FairShareHashtable*)";
  auto* t = new SendFairShareDataOutboundTransaction(table);
  t->get_ref(fn);
  KmDaemon* d = running_daemon();
  int rc = d ? d->queueNegotiator(t) : 0;
  t->rel_ref(fn);
  return rc;
}

void SendFairShareDataOutboundTransaction::do_command() {
  return_code = -1;
  FairShareHashtable* table = waitToBeSentFairShareHashtable;
  if (!table) {
    dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: waitToBeSentFairShareHashtable==NULL. No data to send.\n",
             kDoCommand);
    int ignored = -1;
    status = stream->endofrecord(1) && receive_ack(ignored);
    return;
  }
  const char* name = table->getName().c_str();
  dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: Sending FairShareData objects in %s to CM.\n", kDoCommand, name);
  string table_name = table->getName();
  status = FairShareHashtable::routeName(*stream, table_name, kDoCommand) && table->routeRecords(*stream);
  if (!status) {
    dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: Failed to send FairShareData objects in %s to CM.\n",
             kDoCommand, name);
    return;
  }
  dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: Send endofrecord\n", kDoCommand);
  status = stream->endofrecord(1);
  if (!status) {
    dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: Failed to send endofrecord to CM.\n", kDoCommand);
    return;
  }
  dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: receive acknowledgement from CM\n", kDoCommand);
  int rc = -1;
  status = receive_ack(rc);
  if (!status) {
    dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: Failed to receive acknowledgement from CM.\n", kDoCommand);
    return;
  }
  return_code = rc;
  dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: return_code from CM = %d\n", kDoCommand, return_code);
}
