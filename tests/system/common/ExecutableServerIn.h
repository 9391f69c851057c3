// ExecutableServerIn: the scheduling daemon's side of SendExecutableCmd for
// an in-process test peer. It reads the step id, then answers 1 and sends
// the file executable() names, or answers 0 when that file cannot be opened
// (an empty name included). Derived says which file, under its own lock;
// status is 0 when the connection failed.
#pragma once

#include <fcntl.h>

#include <string>

#include "fwork/InboundTransAction.h"
#include "sdo/CvStream.h"
#include "sdo/NetFile.h"
#include "thread/FileDesc.h"

class ExecutableServerIn : public InboundTransAction {
 public:
  void do_command() override {
    stream->decode();
    string id;
    status = stream->route(id) && stream->skiprecord();
    if (!status) return;
    std::string path = executable();
    FileDesc* fd = path.empty() ? nullptr : FileDesc::open(path.c_str(), O_RDONLY);
    status = send_ack(fd ? 1 : 0);
    if (!status || !fd) {
      delete fd;
      return;
    }
    NetFile file(fd, stream, string(path.c_str()));
    status = file.send() >= 0 && stream->endofrecord(1);
    delete fd;
  }

 protected:
  // The file to send; called once per request, on the peer's thread.
  virtual std::string executable() = 0;
};
