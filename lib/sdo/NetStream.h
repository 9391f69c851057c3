// NetStream wraps one XDR handle; NetRecordStream is a NetStream over an XDR
// record stream whose bytes go through a FileDesc (a socket, pipe, file, or
// an in-memory buffer). Routing calls answer nonzero on success and 0 on
// failure; they never throw. The stream owns its XDR handle and its FileDesc.
// Not thread-safe: one stream is used by one thread at a time (a transaction
// owns its stream for its whole life).
//
// Decoders fail closed: strings and byte buffers longer than maxWireBytes()
// and counts beyond maxWireCount() are refused before anything is allocated.
#pragma once

#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <rpc/xdr.h>

#include "thread/Semaphore.h"
#include "util/String.h"

class FileDesc;

// A counted byte buffer: its address and its length (the configuration's
// raw buffers travel as datums).
struct datum {
  char* dptr = nullptr;
  int dsize = 0;
};

class CvStream;
// A datum as an element of a routed Vector (NetStream::route(datum&)).
int vector_route_item(CvStream& s, datum& d);

class NetStream : public SynchronizationEvent {
 public:
  NetStream();
  ~NetStream() override;
  void post_ready() override {}
  virtual int get_fd() { return -1; }

  void encode() { stream->x_op = XDR_ENCODE; }
  void decode() { stream->x_op = XDR_DECODE; }
  void free() { stream->x_op = XDR_FREE; }
  xdr_op direction() const { return stream->x_op; }
  bool encoding() const { return stream->x_op == XDR_ENCODE; }
  bool decoding() const { return stream->x_op == XDR_DECODE; }

  // Ends the output record (sending it when flush is set); traced under
  // D_XDR as "bool_t NetStream::endofrecord(bool_t), fd = N.".
  bool_t endofrecord(int flush);
  // Discards the rest of the input record; traced first under D_XDR.
  bool_t skiprecord();

  int route(int& v);
  int route(unsigned int& v);
  int route(int64_t& v);
  int route(uint64_t& v);
  int route(double& v);
  int route(bool& v);
  // Decoding replaces the text; a text longer than maxWireBytes() fails.
  int route(string& s);
  // Decoding only: reads past a text as route(string&) reads one, refusing
  // what it refuses (a text longer than maxWireBytes(), an embedded zero),
  // without keeping or allocating it.
  int skip_text();
  // A counted byte buffer: decoding allocates *buf (released by the caller
  // with delete[]) and sets len.
  int route_bytes(char*& buf, int& len);
  // A datum, in the same form as route_bytes (an XDR length, the bytes and
  // their padding). Encoding a negative length fails. Decoding refuses a
  // length above kMaxDatumBytes before anything is allocated, else
  // allocates dptr with malloc (the caller frees it; a length of 0 leaves
  // dptr null) and sets dsize; on failure d is unchanged.
  static constexpr unsigned kMaxDatumBytes = 16u << 20;
  int route(datum& d);
  // Encoding: writes into the current output record what another record
  // stream wrote into memory (its records, end of record included), without
  // their record marks, so that the reader sees the same items as if they
  // had been routed here. This lets a caller encode an object under its lock
  // and send it after the lock is gone. 0 for a malformed buffer or a
  // failed write; nothing is read.
  int route_encoded(const std::string& records);

  // Reads n opaque bytes and their padding into buf. The library's own
  // reader drops the padding into a buffer shared by all threads.
  static int get_opaque(XDR* x, char* buf, u_int n);

  static unsigned maxWireBytes();
  static unsigned maxWireCount();

  XDR* stream;
};

class NetRecordStream : public NetStream {
 public:
  // Kept as sent: a mode outside the three named ones comes from the wire
  // and is a mode of its own (the receiving lists append every item), so
  // the type is fixed to int and every received value is one of its values.
  enum refresh_values : int { CLEAR_LIST = 0, UPDATE_OR_APPEND = 1, UPDATE_ONLY = 2 };

  // Takes over fd (may be null: the stream then has no connection). Buffer
  // sizes below 4096 are raised to 4096; CV_XDR_SEND_BLOCKSIZE and
  // CV_XDR_RECV_BLOCKSIZE in the environment ask for more.
  NetRecordStream(FileDesc* fd, unsigned send_size = 0, unsigned recv_size = 0);
  ~NetRecordStream() override;

  int get_fd() override;
  virtual int read(void* buf, unsigned int len);
  virtual int recvfrom(void* buf, unsigned int len);
  virtual int write(void* buf, unsigned int len);
  virtual int send(void* buf, unsigned int len);
  virtual int sendto(void* buf, unsigned int len);

  FileDesc* fileDesc() { return fd_; }
  // Closes and drops the connection; get_fd() then answers -1.
  void close();

  unsigned int routeFlag() const { return route_flag_; }
  void routeFlag(unsigned int w) { route_flag_ = w; }
  refresh_values refreshRoute() const { return refresh_; }
  void refreshRoute(int mode) { refresh_ = static_cast<refresh_values>(mode); }
  int routeListLocate() const { return list_locate_; }
  void routeListLocate(int v) { list_locate_ = v; }
  // Decoding: a set told to locate its objects among those the process
  // knows (AttributedSetX) makes the ones it cannot find, where their class
  // can make objects (machines). For readers of records another process
  // wrote, such as a job history file read outside its daemon: the writer's
  // machines are not the reader's. Off by default; it changes no byte read.
  bool makesUnlocated() const { return make_unlocated_; }
  void makesUnlocated(bool on) { make_unlocated_ = on; }
  int routeListOwner() const { return list_owner_; }
  void routeListOwner(int v) { list_owner_ = v; }
  int getCommonVersion() const { return common_version_; }
  void setCommonVersion(int v) { common_version_ = v; }
  int securityMethod() const { return security_method_; }
  void securityMethod(int m) { security_method_ = m; }
  sockaddr_storage& peerAddress() { return peer_; }
  socklen_t& peerAddressLength() { return peer_len_; }
  // Bytes the record layer has read so far, and whether a read met the end
  // of input: together they tell a peer that closed without a word (a
  // readiness probe) from one that broke off.
  uint64_t bytesReceived() const { return bytes_received_; }
  bool endOfInput() const { return end_of_input_; }

 private:
  static int xdr_read(void* self, void* buf, int len);
  static int xdr_write(void* self, void* buf, int len);

  FileDesc* fd_;
  unsigned int route_flag_ = 0;
  refresh_values refresh_ = UPDATE_OR_APPEND;
  int list_locate_ = 2;
  int list_owner_ = 2;
  bool make_unlocated_ = false;
  int common_version_ = -1;
  int security_method_ = 0;
  sockaddr_storage peer_{};
  socklen_t peer_len_ = 0;
  uint64_t bytes_received_ = 0;
  bool end_of_input_ = false;
  XDR xdr_;
};
