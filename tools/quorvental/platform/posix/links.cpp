/*
 * Makes a byte stream out of a TCP address or a serial port. ConnectTcp resolves the host and
 * tries its addresses in turn until Connect gives a descriptor; OpenSerialPort opens the device
 * without waiting, sets raw mode and then turns blocking reads back on. Both end in a
 * DescriptorStream, which owns the descriptor from then on. A failure gives a null stream and a
 * text in `error`, mostly taken from errno, so errno has to be read or saved before any further
 * call.
 */
#include "platform/links.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace qv::cli {
namespace {

// A socket or a terminal: both are read with read(2), and closed with the stream.
class DescriptorStream final : public ByteStream {
 public:
  // Takes over `fd`: the destructor closes it, so nobody else may.
  explicit DescriptorStream(int fd) : fd_(fd) {}
  ~DescriptorStream() override { close(fd_); }

  int64_t Read(uint8_t* buffer, size_t size, std::string* error) override {
    ssize_t n = 0;
    do {
      n = read(fd_, buffer, size > 0x7FFFFFFF ? 0x7FFFFFFF : size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) *error = std::strerror(errno);
    // 0 means the other side has ended the stream; -1 comes with `error` set. Fewer bytes than
    // asked for is no failure.
    return n;
  }

 private:
  const int fd_;
};

// A connect(2) that a signal interrupts goes on in the background: wait for its outcome.
int FinishInterruptedConnect(int fd) {
  pollfd writable{fd, POLLOUT, 0};
  // poll(2) fails with EINTR even under SA_RESTART, so a signal only starts the wait again; -1
  // sets no time limit.
  while (poll(&writable, 1, -1) < 0 && errno == EINTR) {
  }
  int outcome = 0;
  socklen_t length = sizeof outcome;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &outcome, &length) != 0) return -1;
  // SO_ERROR holds the result of the connect, 0 when it succeeded. Putting it in errno lets
  // Connect treat both ways of failing alike.
  errno = outcome;
  return outcome == 0 ? 0 : -1;
}

int Connect(const addrinfo& address) {
  int fd = socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol);
  if (fd < 0) return -1;
  int result = connect(fd, address.ai_addr, address.ai_addrlen);
  if (result < 0 && errno == EINTR) result = FinishInterruptedConnect(fd);
  if (result == 0) return fd;
  // close may change errno, and ConnectTcp reads the reason for the failure from it.
  int saved = errno;
  close(fd);
  errno = saved;
  return -1;
}

// The speeds termios names; others cannot be set through it.
speed_t SpeedOf(uint32_t baud) {
  static constexpr std::pair<uint32_t, speed_t> kSpeeds[] = {
      {50, B50},           {75, B75},           {110, B110},         {134, B134},
      {150, B150},         {200, B200},         {300, B300},         {600, B600},
      {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
      {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
      {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
      {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
      {3500000, B3500000}, {4000000, B4000000},
  };
  for (const auto& [rate, speed] : kSpeeds) {
    if (rate == baud) return speed;
  }
  // B0 stands for "not in the list". To termios it means hang up, so SetRaw must refuse it before
  // it sets any speed.
  return B0;
}

// Raw mode: every byte as it came, 8N1, no flow control, a read returns as
// soon as one byte is there.
bool SetRaw(int fd, uint32_t baud, std::string* error) {
  termios mode{};
  if (tcgetattr(fd, &mode) != 0) {
    *error = std::string("cannot read its settings: ") + std::strerror(errno);
    return false;
  }
  cfmakeraw(&mode);
  // cfmakeraw already gives 8 data bits without parity, but it does not promise to clear every
  // form of flow control or the second stop bit; these two lines do.
  mode.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  mode.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | CRTSCTS);
  // CLOCAL ignores the modem's status lines, so a cable without carrier still reads; CREAD turns
  // the receiver on.
  mode.c_cflag |= CLOCAL | CREAD;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  // A baud of 0 keeps the speed the port already has.
  if (baud != 0) {
    speed_t speed = SpeedOf(baud);
    if (speed == B0) {
      *error = "cannot set " + std::to_string(baud) + " baud: not a rate of the system's list";
      return false;
    }
    cfsetispeed(&mode, speed);
    cfsetospeed(&mode, speed);
  }
  if (tcsetattr(fd, TCSANOW, &mode) != 0) {
    *error = std::string("cannot set raw mode: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// O_NOCTTY keeps the port from becoming the process's controlling terminal, where a hang-up on the
// line would signal the process.
int OpenTerminal(const std::string& path) {
  int fd = -1;
  do {
    // Without O_NONBLOCK the open would wait for a modem's carrier.
    fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::unique_ptr<ByteStream> ConnectTcp(const std::string& host, const std::string& port,
                                       std::string* error) {
  addrinfo hints{};
  // Takes IPv4 and IPv6 addresses alike, in the order the resolver gives them.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* addresses = nullptr;
  if (int failed = getaddrinfo(host.c_str(), port.c_str(), &hints, &addresses); failed != 0) {
    *error = failed == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(failed);
    return nullptr;
  }
  int fd = -1;
  int why = 0;
  for (addrinfo* a = addresses; a != nullptr && fd < 0; a = a->ai_next) {
    fd = Connect(*a);
    // Read at once, since freeaddrinfo may change errno. After a full round of failures it holds
    // the reason of the last address tried.
    why = errno;
  }
  freeaddrinfo(addresses);
  if (fd < 0) {
    *error = std::strerror(why);
    return nullptr;
  }
  return std::make_unique<DescriptorStream>(fd);
}

bool IsSerialPort(const std::string& path) {
  struct stat status {};
  // Checked before opening, so that a regular file or a named pipe is never opened just to ask.
  // /dev/null passes this test as a character device, then fails isatty.
  if (stat(path.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) return false;
  int fd = OpenTerminal(path);
  if (fd < 0) return false;
  bool terminal = isatty(fd) != 0;
  close(fd);
  return terminal;
}

// Ports are paths in the file system here, so no name is a device by its spelling alone.
bool IsDeviceName(const std::string&) {
  return false;
}

std::unique_ptr<ByteStream> OpenSerialPort(const std::string& path, uint32_t baud,
                                           std::string* error) {
  int fd = OpenTerminal(path);
  if (fd < 0) {
    *error = std::string("cannot open it: ") + std::strerror(errno);
    return nullptr;
  }
  // Owns the descriptor before the steps that can fail, so each early return below closes it.
  auto port = std::make_unique<DescriptorStream>(fd);
  if (!SetRaw(fd, baud, error)) return nullptr;
  // Reads wait for bytes from here on.
  int flags = fcntl(fd, F_GETFL);
  // Only O_NONBLOCK is cleared; the other flags stay as read. Left set, it would make a read on a
  // quiet line fail with EAGAIN, which the stream reports as an error.
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    *error = std::string("cannot set blocking reads: ") + std::strerror(errno);
    return nullptr;
  }
  return port;
}

}  // namespace qv::cli
