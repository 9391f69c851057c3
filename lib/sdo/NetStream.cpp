/*
 * Routes typed values through an XDR handle whose x_op decides whether a call writes or reads, and
 * ties the XDR record layer to a FileDesc. Counted values share one form, a length, the bytes and
 * padding to a multiple of four, and decoders check the length against a limit before they
 * allocate. The record layer fills and drains its buffers through xdr_read and xdr_write, which
 * call the virtual read and write, so a subclass can replace the transport.
 */
#include "sdo/NetStream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sdo/CvStream.h"
#include "thread/FileDesc.h"
#include "thread/Thread.h"
#include "util/Debug.h"

namespace {
constexpr unsigned kMinBlock = 4096;
constexpr unsigned kMaxWireBytes = 64u << 20;  // 64 MiB per string or buffer
constexpr unsigned kMaxWireCount = 1u << 22;   // elements per counted list

// The environment can only raise the size, and only up to 16 MiB: with asked 0 the size is 4096, a
// setting of 65536 makes it 65536, and 1000 or text that is not a number changes nothing.
unsigned block_size(unsigned asked, const char* env) {
  unsigned size = asked < kMinBlock ? kMinBlock : asked;
  if (const char* v = getenv(env)) {
    long n = strtol(v, nullptr, 10);
    if (n > static_cast<long>(size) && n <= (16L << 20)) size = static_cast<unsigned>(n);
  }
  return size;
}

// It has no operations behind it, so nothing can be routed until stream points to a real handle.
XDR g_null_xdr;  // direction holder for a stream not yet set up
}  // namespace

NetStream::NetStream() : stream(&g_null_xdr) {}
NetStream::~NetStream() = default;

unsigned NetStream::maxWireBytes() { return kMaxWireBytes; }

int NetStream::get_opaque(XDR* x, char* buf, u_int n) {
  if (n && !XDR_GETBYTES(x, buf, n)) return 0;
  // The outer remainder turns 4 into 0 for lengths already aligned: n = 5 gives 3 padding bytes, n
  // = 8 gives none.
  u_int pad = (4 - (n % 4)) % 4;
  char crud[4];
  return pad == 0 || XDR_GETBYTES(x, crud, pad);
}
unsigned NetStream::maxWireCount() { return kMaxWireCount; }

bool_t NetStream::endofrecord(int flush) {
  bool_t rc = xdrrec_endofrecord(stream, flush);
  dprintfx(D_XDR, "%s, fd = %d.\n", "bool_t NetStream::endofrecord(bool_t)", get_fd());
  return rc;
}

bool_t NetStream::skiprecord() {
  dprintfx(D_XDR, "%s, fd = %d.\n", "bool_t NetStream::skiprecord()", get_fd());
  return xdrrec_skiprecord(stream);
}

int NetStream::route(int& v) { return xdr_int(stream, &v); }
int NetStream::route(unsigned int& v) { return xdr_u_int(stream, &v); }
int NetStream::route(double& v) { return xdr_double(stream, &v); }

int NetStream::route(int64_t& v) {
  // The copy gives xdr_hyper a pointer to its own type and leaves v unchanged when decoding fails.
  quad_t q = v;
  if (!xdr_hyper(stream, &q)) return 0;
  v = q;
  return 1;
}

int NetStream::route(uint64_t& v) {
  u_quad_t q = v;
  if (!xdr_u_hyper(stream, &q)) return 0;
  v = q;
  return 1;
}

int NetStream::route(bool& v) {
  bool_t b = v ? 1 : 0;
  if (!xdr_bool(stream, &b)) return 0;
  v = b != 0;
  return 1;
}

int NetStream::route(string& s) {
  switch (stream->x_op) {
    case XDR_ENCODE: {
      u_int n = static_cast<u_int>(s.length());
      if (!xdr_u_int(stream, &n)) return 0;
      return n == 0 ? 1 : xdr_opaque(stream, const_cast<char*>(s.c_str()), n);
    }
    case XDR_DECODE: {
      u_int n = 0;
      if (!xdr_u_int(stream, &n) || n > kMaxWireBytes) return 0;
      if (n == 0) {
        s = "";
        return 1;
      }
      char small[256];
      // Texts of up to 256 bytes avoid the heap; s is assigned only after the bytes have been read
      // and checked, so a failure leaves the old text.
      char* buf = n <= sizeof small ? small : new (std::nothrow) char[n];
      if (!buf) return 0;
      int ok = get_opaque(stream, buf, n);
      // An embedded zero would silently cut the text: refuse it.
      if (ok && memchr(buf, '\0', n)) ok = 0;
      if (ok) s = string(buf, static_cast<int>(n));
      if (buf != small) delete[] buf;
      return ok;
    }
    default:
      return 1;
  }
}

int NetStream::skip_text() {
  if (stream->x_op != XDR_DECODE) return 0;
  u_int n = 0;
  if (!xdr_u_int(stream, &n) || n > kMaxWireBytes) return 0;
  // Whole blocks are multiples of four bytes: the padding is the last
  // piece's, as for the text read in one.
  char buf[4096];
  // A text of 10001 bytes is read as 4096, 4096 and 1809, and the last piece takes the 3 padding
  // bytes with it.
  while (n > sizeof buf) {
    if (!XDR_GETBYTES(stream, buf, sizeof buf) || memchr(buf, '\0', sizeof buf)) return 0;
    n -= sizeof buf;
  }
  return n == 0 || (get_opaque(stream, buf, n) && !memchr(buf, '\0', n));
}

int NetStream::route_encoded(const std::string& records) {
  if (stream->x_op != XDR_ENCODE) return 0;
  size_t at = 0;
  while (at < records.size()) {
    // Each fragment: a 4-byte mark (the high bit ends a record, the rest is
    // the length), then that many bytes.
    if (records.size() - at < 4) return 0;
    // The mark is big-endian: bytes 80 00 00 0C mean the last fragment of a record, 12 bytes long.
    // Failure on a later fragment leaves the earlier ones already in the output record.
    const auto* m = reinterpret_cast<const unsigned char*>(records.data() + at);
    uint32_t mark = (uint32_t{m[0]} << 24) | (uint32_t{m[1]} << 16) | (uint32_t{m[2]} << 8) | uint32_t{m[3]};
    uint32_t len = mark & 0x7fffffffu;
    at += 4;
    // XDR items are whole 4-byte units: anything else was not written by
    // an XDR encoder.
    if (len > records.size() - at || len % 4 != 0) return 0;
    if (len && !xdr_opaque(stream, const_cast<char*>(records.data() + at), len)) return 0;
    at += len;
  }
  return 1;
}

int NetStream::route_bytes(char*& buf, int& len) {
  switch (stream->x_op) {
    case XDR_ENCODE: {
      // A negative length is sent as 0, unlike a datum's, which is refused.
      u_int n = len > 0 ? static_cast<u_int>(len) : 0;
      if (!xdr_u_int(stream, &n)) return 0;
      return n == 0 ? 1 : xdr_opaque(stream, buf, n);
    }
    case XDR_DECODE: {
      u_int n = 0;
      if (!xdr_u_int(stream, &n) || n > kMaxWireBytes) return 0;
      // An empty buffer still gets one byte, so a successful decode always hands back a non-null
      // pointer for delete[]. The previous buf is overwritten, not released.
      char* fresh = new (std::nothrow) char[n ? n : 1];
      if (!fresh) return 0;
      if (n && !get_opaque(stream, fresh, n)) {
        delete[] fresh;
        return 0;
      }
      buf = fresh;
      len = static_cast<int>(n);
      return 1;
    }
    default:
      return 1;
  }
}

int vector_route_item(CvStream& s, datum& d) {
  return s.route(d);
}

int NetStream::route(datum& d) {
  switch (stream->x_op) {
    case XDR_ENCODE: {
      if (d.dsize < 0 || (d.dsize > 0 && !d.dptr)) return 0;
      u_int n = static_cast<u_int>(d.dsize);
      if (!xdr_u_int(stream, &n)) return 0;
      return n == 0 ? 1 : xdr_opaque(stream, d.dptr, n);
    }
    case XDR_DECODE: {
      u_int n = 0;
      if (!xdr_u_int(stream, &n) || n > kMaxDatumBytes) return 0;
      char* fresh = nullptr;
      if (n) {
        fresh = static_cast<char*>(malloc(n));
        if (!fresh) return 0;
        if (!get_opaque(stream, fresh, n)) {
          ::free(fresh);
          return 0;
        }
      }
      // The old dptr is replaced without being freed, so a caller that owns one must free it
      // before decoding.
      d.dptr = fresh;
      d.dsize = static_cast<int>(n);
      return 1;
    }
    default:
      return 1;
  }
}

NetRecordStream::NetRecordStream(FileDesc* fd, unsigned send_size, unsigned recv_size) : fd_(fd) {
  memset(&xdr_, 0, sizeof xdr_);
  // The record layer keeps this as the handle for its callbacks, so the object must stay at the
  // same address while xdr_ is in use.
  xdrrec_create(&xdr_, block_size(send_size, "CV_XDR_SEND_BLOCKSIZE"),
                block_size(recv_size, "CV_XDR_RECV_BLOCKSIZE"), this, xdr_read, xdr_write);
  // A fresh record stream believes it has just read the last fragment of a
  // record; this moves it to the start of the first one without any I/O.
  xdrrec_skiprecord(&xdr_);
  xdr_.x_op = XDR_ENCODE;
  stream = &xdr_;
}

NetRecordStream::~NetRecordStream() {
  // Destroying the handle frees its buffers without sending them: output not flushed by
  // endofrecord is lost.
  xdr_destroy(&xdr_);
  stream = nullptr;
  delete fd_;
}

int NetRecordStream::xdr_read(void* self, void* buf, int len) {
  auto* s = static_cast<NetRecordStream*>(self);
  Thread::BlockingSection wait;
  int n = s->read(buf, static_cast<unsigned>(len));
  if (n > 0) s->bytes_received_ += static_cast<uint64_t>(n);
  // Both outcomes return -1 below, so this flag is what separates a closed peer from a failed
  // read.
  if (n == 0) s->end_of_input_ = true;
  // The record layer takes 0 as an error; end of input is a failed read.
  return n <= 0 ? -1 : n;
}

int NetRecordStream::xdr_write(void* self, void* buf, int len) {
  auto* s = static_cast<NetRecordStream*>(self);
  Thread::BlockingSection wait;
  int done = 0;
  // The record layer counts anything short of len as failure, so partial writes are continued:
  // 4096 bytes may leave as 1500, 1500 and 1096.
  while (done < len) {
    int n = s->write(static_cast<char*>(buf) + done, static_cast<unsigned>(len - done));
    if (n <= 0) return -1;
    done += n;
  }
  return done;
}

int NetRecordStream::get_fd() { return fd_ ? fd_->fd() : -1; }

int NetRecordStream::read(void* buf, unsigned int len) {
  return fd_ ? static_cast<int>(fd_->read(buf, len)) : -1;
}

int NetRecordStream::write(void* buf, unsigned int len) {
  return fd_ ? static_cast<int>(fd_->write(buf, len)) : -1;
}

int NetRecordStream::send(void* buf, unsigned int len) {
  if (!fd_ || fd_->fd() < 0) return -1;
  ssize_t n;
  do {
    // This goes straight to the socket, past the record layer's buffer. MSG_NOSIGNAL turns a
    // vanished peer into an error instead of SIGPIPE, and the result may be less than len.
    n = ::send(fd_->fd(), buf, len, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return static_cast<int>(n);
}

int NetRecordStream::recvfrom(void* buf, unsigned int len) {
  if (!fd_ || fd_->fd() < 0) return -1;
  // The kernel overwrites the length with the sender's address size, so it is reset to the full
  // capacity before receiving. The stored address is where sendto will send.
  peer_len_ = sizeof peer_;
  ssize_t n;
  do {
    n = ::recvfrom(fd_->fd(), buf, len, 0, reinterpret_cast<sockaddr*>(&peer_), &peer_len_);
  } while (n < 0 && errno == EINTR);
  return static_cast<int>(n);
}

int NetRecordStream::sendto(void* buf, unsigned int len) {
  if (!fd_ || fd_->fd() < 0) return -1;
  ssize_t n;
  do {
    n = ::sendto(fd_->fd(), buf, len, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&peer_), peer_len_);
  } while (n < 0 && errno == EINTR);
  return static_cast<int>(n);
}

void NetRecordStream::close() {
  // The XDR handle stays alive: input already buffered can still be decoded, but the next refill
  // or flush fails because fd_ is null. A second call does nothing.
  delete fd_;
  fd_ = nullptr;
}
