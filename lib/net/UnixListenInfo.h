// UnixListenInfo is a listener on a unix-domain socket file (stream by
// default, or datagram), optionally handed to an owner uid and gid so that
// the intended peer may connect.
//
// Ownership: the path is a heap copy (C allocator) that the destructor
// frees; the socket is the ListenInfo's. The socket file is removed by
// close() when it is still the one this object bound (same file, same
// process); the destructor closes the socket but leaves the file, which the
// next open() of the path removes as stale.
// Thread safety: as ListenInfo (close() stops a serving thread first);
// setters and open() REQUIRE that no thread serves the listener.
// Failures: open() answers -1 with errno set and leaves no socket:
// EADDRINUSE when a live listener answers on the path or the path is not a
// socket, ENAMETOOLONG when the path does not fit an address.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include "net/CvSocket.h"
#include "net/ListenInfo.h"

class UnixListenInfo : public ListenInfo {
 public:
  explicit UnixListenInfo(const char* path = nullptr, const char* id = nullptr);
  ~UnixListenInfo() override;

  // Null when none.
  const char* path() const { return path_; }
  void setPath(const char* path);
  // (uid_t)-1 / (gid_t)-1: leave that part of the ownership alone.
  void setOwner(uid_t uid, gid_t gid) {
    owner_uid_ = uid;
    owner_gid_ = gid;
  }
  uid_t ownerUid() const { return owner_uid_; }
  gid_t ownerGid() const { return owner_gid_; }
  void setType(int type) { type_ = type; }
  int type() const { return type_; }

  // Removes a stale socket file (one nobody listens on), binds the path,
  // gives it to the owner when one is set and, for stream sockets, listens.
  // Replaces any socket held.
  int open(int backlog = CvSocket::kListenBacklog);
  // Closes the socket and removes the socket file this object made.
  int close() override;

 private:
  void remove_own_file();

  char* path_;
  uid_t owner_uid_ = static_cast<uid_t>(-1);
  gid_t owner_gid_ = static_cast<gid_t>(-1);
  int type_ = SOCK_STREAM;
  // The file this object bound, so close() never removes a file that a
  // later listener (or another process) put at the same path.
  dev_t bound_dev_ = 0;
  ino_t bound_ino_ = 0;
  pid_t bound_pid_ = -1;
};
