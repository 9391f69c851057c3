// OutboundTransAction is a transaction a daemon sends: built with its
// AllCommands number and socket type, queued on the MachineQueue of its
// destination, which owns one reference until the transaction is sent or
// dropped. executeCommand writes the number on the queue's stream and runs
// do_command; after a failed try the queue asks reInit(tries) whether to
// retry (RETRY), drop it (DEQUEUE) or drop it as failed (REMOVE).
// A subclass sets sender and receiver kinds in its constructor; do_command
// stores routeFlag() into the stream before it routes objects.
#pragma once

#include "net/CvRouteDaemon.h"
#include "net/SocketTypes.h"
#include "net/TransAction.h"
#include "sdo/CvStream.h"

class MachineQueue;

class OutboundTransAction : public TransAction {
 public:
  enum reInitAnswer { DEQUEUE = 0, RETRY = 1, REMOVE = 2 };

  OutboundTransAction(int number, SocketType type);
  ~OutboundTransAction() override;

  unsigned int routeFlag() override { return make_route_flag(sender, receiver, number); }
  int remoteVersion() override;

  // Runs the transaction on s: writes the number, then do_command until it
  // is done. Answers the status (nonzero = sent).
  virtual int executeCommand(CvStream* s);
  virtual void enqueued(MachineQueue* q) { queue = q; }
  virtual void dequeued() { queue = nullptr; }
  virtual void requeue() {}
  virtual void start() {}
  virtual void purge() {}
  virtual void cancel() {}
  virtual int reInit(int tries) { return RETRY; }

  // Reads one int and, only when that worked, skips the rest of the record.
  int receive_ack(int& ack);

  int command() const { return number; }
  SocketType socketType() const { return sock_type; }
  CvStream* getStream() { return stream; }
  // The machine the transaction goes to (set by its queue; may be null).
  Machine* destination() { return dest; }
  void setDestination(Machine* m) { dest = m; }
  // Failed tries of this transaction on its queue in a row (the count its
  // reInit is asked with); kept by the queue.
  int failedTries = 0;

 protected:
  int number;
  SocketType sock_type;
  CvStream* stream = nullptr;
  int sender = CV_XactIgnore;
  int receiver = CV_XactIgnore;
  MachineQueue* queue = nullptr;
  Machine* dest = nullptr;
};

// The end-of-transmission transaction that closes a queue's connection.
class EOTCmd : public OutboundTransAction {
 public:
  explicit EOTCmd(SocketType type) : OutboundTransAction(0, type) {}
  void do_command() override;
  void set_thread_control() override;
};
