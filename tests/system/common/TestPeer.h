// TestPeer<Derived>: the frame of an in-process peer that plays one of the
// system's programs in a system test: one instance of Derived at a time,
// reachable from its inbound transactions through self(). Derived registers
// its commands in the table made by initialize() and opens its listeners.
//
// Derived's destructor calls stop() first: the connection threads call the
// peer's virtual hooks and Derived's members, so they must have ended before
// any part of Derived is torn down. A fixture whose handlers use state of its
// own stops the peer before it clears that state.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "fwork/CommandTable.h"
#include "fwork/CvNetProcess.h"
#include "sdo/CvStream.h"

template <class Derived>
class TestPeer : public CvNetProcess {
 public:
  TestPeer() { instance() = this; }
  ~TestPeer() override {
    stop();
    instance() = nullptr;
  }

  // Closes the listeners and waits for every connection thread to end. Safe
  // to call again.
  void stop() {
    closeListeners();
    stopConnections(10000);
  }

  // The protocol version the peer answers a connection's preamble with
  // (this build's by default), so that it can play a program of an older
  // build. Any thread; connections opened later answer the new one.
  void speakVersion(int version) { version_ = version; }
  int spokenVersion() override { return version_ > 0 ? version_.load() : CvNetProcess::spokenVersion(); }

 protected:
  // Null when no peer is up. Converted on each call: the constructor above
  // runs before Derived exists, so it cannot hold a Derived* yet.
  static Derived* self() { return static_cast<Derived*>(instance()); }

 private:
  static TestPeer*& instance() {
    static TestPeer* p = nullptr;
    return p;
  }
  std::atomic<int> version_{0};
};

// Handlers a test puts in place of a peer's own. The table is read by the
// connection threads without a lock, so a peer applies these in its start(),
// after its own handlers and before its listeners open; a test adds them
// before it starts the peer.
class CommandOverrides {
 public:
  void add(int number, const std::string& name, CommandRun run) { entries_.push_back({number, name, run}); }
  void apply(CommandTable& table) const {
    for (const Entry& e : entries_) table.initCmd(e.number, e.name.c_str(), e.run);
  }

 private:
  struct Entry {
    int number;
    std::string name;
    CommandRun run;
  };
  std::vector<Entry> entries_;
};

// Reads a record that is one block of bytes (a machine or schedd record as
// a manager receives it) to its end: true with the block in bytes, false
// when the record could not be read.
inline bool read_record_block(CvStream& s, std::string& bytes) {
  s.decode();
  char* buf = nullptr;
  int len = 0;
  const bool ok = s.route_bytes(buf, len) && s.skiprecord();
  std::unique_ptr<char[]> owned(buf);
  bytes = ok && buf && len > 0 ? std::string(buf, static_cast<size_t>(len)) : std::string();
  return ok;
}
