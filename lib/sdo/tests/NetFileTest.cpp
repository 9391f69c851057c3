/*
 * Sends files through NetFile into a record stream held in memory, receives them from those bytes
 * into a second file, and compares counts and contents. The fixture's helpers form a chain:
 * write() makes the source, sent() returns the wire bytes, received() turns such bytes into a
 * file. A transfer whose lengths are out of range or do not match its data must return -1.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/NetFile.h"
#include "sdo/testing/WireBytes.h"
#include "thread/FileDesc.h"
#include "util/testing/TempDir.h"

namespace {

std::string slurp(const std::string& path) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY);
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

class NetFileTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    std::string path = dir.file(name);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    return path;
  }
  // Sends the file into memory; the stream's bytes.
  std::string sent(const std::string& path, int64_t* count) {
    FileDesc* in = FileDesc::open(path.c_str(), O_RDONLY);
    auto* buf = new BufferFileDesc;
    CvStream s(buf);
    NetFile f(in, &s, string(path.c_str()));
    *count = f.send();
    // The test closes the file itself but leaves buf to the stream; the bytes are copied into the
    // result before s goes out of scope.
    delete in;
    return buf->bytes();
  }
  int64_t received(const std::string& wire, const std::string& path) {
    FileDesc* out = FileDesc::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    CvStream s(new BufferFileDesc(wire));
    NetFile f(out, &s, string(path.c_str()));
    int64_t n = f.receive();
    delete out;
    return n;
  }
  TempDir dir{"netfile"};
};

TEST_F(NetFileTest, FilesOfEveryShapeArriveWhole) {
  // Nothing, one byte, exactly one piece, and two full pieces with 3 bytes left over, which is no
  // whole four-byte unit.
  for (size_t size : {size_t(0), size_t(1), size_t(NetFile::kPiece), size_t(NetFile::kPiece * 2 + 3)}) {
    SCOPED_TRACE(size);
    std::string bytes;
    for (size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>(i * 7));
    std::string from = write("in", bytes);
    int64_t count = 0;
    std::string wire = sent(from, &count);
    EXPECT_EQ(count, static_cast<int64_t>(size));
    EXPECT_EQ(received(wire, dir.file("out")), static_cast<int64_t>(size));
    EXPECT_EQ(slurp(dir.file("out")), bytes);
  }
}

TEST_F(NetFileTest, HostileTransfersAreRefused) {
  using wire_bytes::ints;
  auto record = [](const std::string& body) {
    // The top bit marks the last fragment, the rest is the length: an 8-byte body gets 0x80000008.
    return ints({static_cast<int>(0x80000000u | body.size())}) + body;
  };
  // The total length takes two words, high then low, and each piece starts with its own length.
  // {0, 4, 8} announces 4 bytes in all but a piece of 8.
  struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"negative length", ints({-1, -1})},
      {"length above the limit", ints({0x7fffffff, 0})},
      {"piece longer than announced", ints({0, 4, 8}) + std::string(8, 'x')},
      {"piece above the piece size", ints({0, 1 << 20, 1 << 20})},
      {"cut short", ints({0, 8, 8}) + "abc"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(received(record(c.body), dir.file("out")), -1);
  }
}

}  // namespace
