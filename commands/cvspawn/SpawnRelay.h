// SpawnRelay copies what a remote task sends to the spawner's standard
// output.
//
// transferToStdout(fd, to_msecs, out_fd, write_failed) waits until fd is
// readable (at most to_msecs milliseconds per wait when to_msecs > 0, else
// without a limit; interrupted waits are resumed), reads up to 8192 bytes
// and writes them all to out_fd, until:
//   end of file         -> the number of bytes copied
//   a wait timed out    -> the number of bytes copied
//   the wait failed     -> its result (-1)
//   a read failed       -> the result of the last wait (1)
//   a write failed      -> the number of bytes copied before it, and
//                          *write_failed set to true
// *write_failed (when given) is false on every other end: a write failure
// is told apart from the byte count, which alone cannot show it. fd is left
// open. Traces go to the default printer under D_FULLDEBUG,
// named by dprintf_command(). Single-threaded use; no state is kept.
#pragma once

int transferToStdout(int fd, int to_msecs, int out_fd = 1, bool* write_failed = nullptr);
