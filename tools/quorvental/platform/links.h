// The links to a probe that a capture reads: a TCP connection and a serial
// port, each a ByteStream that a source's own thread drains. Their system
// calls are in platform/posix/ and platform/win32/.
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_PLATFORM_LINKS_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_PLATFORM_LINKS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qv::cli {

// Bytes as they arrive, read by one thread.
class ByteStream {
 public:
  ByteStream() = default;
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;
  virtual ~ByteStream() = default;

  // Bytes now read (at most `size`), 0 at the end of the input, -1 on a
  // failure with `error` set. Waits until the input has something to give.
  virtual int64_t Read(uint8_t* buffer, size_t size, std::string* error) = 0;
};

// A connection to `host` (a name, an IPv4 or an IPv6 address) on `port`,
// made before it returns; null with `error` set when no address of the host
// takes it. The stream ends when the peer closes the connection.
std::unique_ptr<ByteStream> ConnectTcp(const std::string& host, const std::string& port,
                                       std::string* error);

// Whether `path` names a serial port: a terminal device on POSIX (a
// pseudo-terminal too), COMn or \\.\COMn on Windows.
bool IsSerialPort(const std::string& path);
// Whether `path` is a name the system gives a device rather than a file on
// disk (COMn on Windows); the filesystem knows nothing of such a name.
bool IsDeviceName(const std::string& path);

// Opens the serial port for reading in raw mode: 8 data bits, no parity, no
// flow control, no byte translated or swallowed. `baud` 0 keeps the port's
// speed. Null with `error` set when it cannot be opened or set up.
std::unique_ptr<ByteStream> OpenSerialPort(const std::string& path, uint32_t baud,
                                           std::string* error);

}  // namespace qv::cli

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_PLATFORM_LINKS_H_
