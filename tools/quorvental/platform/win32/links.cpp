/*
 * Turns a TCP connection or a serial port into a ByteStream whose reads wait for data. ConnectTcp
 * starts Winsock, tries the addresses of a name in turn and wraps the first that connects;
 * OpenSerialPort opens the device, sets it to raw mode with a short read timeout and wraps its
 * handle. Each stream owns its socket or handle and closes it when destroyed. SystemMessage and
 * StartWinsock also serve the listener in platform/win32/tcp_server.cpp.
 */
#include "platform/links.h"
#include "platform/win32/winsock.h"

// winsock2.h before windows.h, which would otherwise bring the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <cctype>
#include <mutex>

namespace qv::cli {

// Drops the line end and full stop that Windows puts after a message, so that the text fits inside
// a longer one. Inserts are ignored because no arguments are passed for placeholders such as %1. A
// code the system has no text for gives "system error" and its number.
std::string SystemMessage(DWORD code) {
  char text[256] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) --n;
  if (n == 0) return "system error " + std::to_string(code);
  return std::string(text, n);
}

// Winsock is started once per process and left running until it exits.
bool StartWinsock(std::string* error) {
  // Threads that come at the same time wait for the one WSAStartup. Its result is kept, so a
  // failed start is reported again at later calls, not retried. WSAStartup returns its error code
  // itself, as WSAGetLastError cannot be relied on before it succeeds.
  static std::once_flag once;
  static int started = -1;
  std::call_once(once, [] {
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (started != 0) *error = "cannot start Winsock: " + SystemMessage(started);
  return started == 0;
}

namespace {

// How long one ReadFile on a serial port waits for its first byte; the
// reading thread simply asks again.
constexpr DWORD kSerialWaitMs = 200;

class SocketStream final : public ByteStream {
 public:
  explicit SocketStream(SOCKET socket) : socket_(socket) {}
  ~SocketStream() override { closesocket(socket_); }

  int64_t Read(uint8_t* buffer, size_t size, std::string* error) override {
    // recv takes its length as an int, hence the cap. A result of 0 means the peer has closed its
    // side, which passes on as the end of the stream.
    int n = recv(socket_, reinterpret_cast<char*>(buffer),
                 static_cast<int>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size), 0);
    if (n == SOCKET_ERROR) {
      *error = SystemMessage(WSAGetLastError());
      return -1;
    }
    return n;
  }

 private:
  const SOCKET socket_;
};

class SerialStream final : public ByteStream {
 public:
  explicit SerialStream(HANDLE port) : port_(port) {}
  ~SerialStream() override { CloseHandle(port_); }

  // A read that times out without a byte is asked again: a quiet line is no end.
  int64_t Read(uint8_t* buffer, size_t size, std::string* error) override {
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size);
    // The loop is left only with at least one byte or a failure, so a timeout cannot be taken for
    // the 0 that ends a stream.
    while (got == 0) {
      if (!ReadFile(port_, buffer, want, &got, nullptr)) {
        *error = SystemMessage(GetLastError());
        return -1;
      }
    }
    return got;
  }

 private:
  const HANDLE port_;
};

// "COM" and a number, after an optional \\.\ prefix.
bool IsComName(const std::string& path) {
  // Case does not matter: "COM3", "com12" and "\\.\COM3" pass, while "COM" is too short and
  // "COM3:" has a character that is no digit.
  std::string name = path.rfind("\\\\.\\", 0) == 0 ? path.substr(4) : path;
  if (name.size() < 4) return false;
  for (int i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return false;
  }
  for (size_t i = 3; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

// Starts from the port's current settings, because SetCommState writes the whole structure,
// including the fields not touched here.
bool SetRaw(HANDLE port, uint32_t baud, std::string* error) {
  DCB mode{};
  mode.DCBlength = sizeof mode;
  if (!GetCommState(port, &mode)) {
    *error = "cannot read its settings: " + SystemMessage(GetLastError());
    return false;
  }
  // A baud of 0 keeps the rate the port already has.
  if (baud != 0) mode.BaudRate = baud;
  mode.fBinary = TRUE;
  mode.fParity = FALSE;
  mode.ByteSize = 8;
  mode.Parity = NOPARITY;
  mode.StopBits = ONESTOPBIT;
  // With flow control, character replacement and null stripping off, each byte value comes through
  // as data, XON, XOFF and 0 included. DTR and RTS are held on, since some devices send only while
  // they see them.
  mode.fOutxCtsFlow = FALSE;
  mode.fOutxDsrFlow = FALSE;
  mode.fDsrSensitivity = FALSE;
  mode.fDtrControl = DTR_CONTROL_ENABLE;
  mode.fRtsControl = RTS_CONTROL_ENABLE;
  mode.fOutX = FALSE;
  mode.fInX = FALSE;
  mode.fErrorChar = FALSE;
  mode.fNull = FALSE;
  mode.fAbortOnError = FALSE;
  if (!SetCommState(port, &mode)) {
    *error = "cannot set raw mode at " + std::to_string(baud) +
             " baud: " + SystemMessage(GetLastError());
    return false;
  }
  // A read returns what has arrived, or waits kSerialWaitMs for a first byte.
  COMMTIMEOUTS timeouts{};
  // The two MAXDWORD values have this meaning only together, and with a constant above 0 and below
  // MAXDWORD; changing one alone changes how a read waits.
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = kSerialWaitMs;
  if (!SetCommTimeouts(port, &timeouts)) {
    *error = "cannot set its timeouts: " + SystemMessage(GetLastError());
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<ByteStream> ConnectTcp(const std::string& host, const std::string& port,
                                       std::string* error) {
  if (!StartWinsock(error)) return nullptr;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* addresses = nullptr;
  // On Windows the returned code is a Winsock error, so SystemMessage can word it.
  if (int failed = getaddrinfo(host.c_str(), port.c_str(), &hints, &addresses); failed != 0) {
    *error = SystemMessage(static_cast<DWORD>(failed));
    return nullptr;
  }
  SOCKET connected = INVALID_SOCKET;
  int why = 0;
  for (addrinfo* a = addresses; a != nullptr && connected == INVALID_SOCKET; a = a->ai_next) {
    SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s != INVALID_SOCKET && connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) {
      connected = s;
      break;
    }
    // Read before closesocket, which may replace the last error. When no address connects, the
    // message is that of the last one tried.
    why = WSAGetLastError();
    if (s != INVALID_SOCKET) closesocket(s);
  }
  freeaddrinfo(addresses);
  if (connected == INVALID_SOCKET) {
    *error = SystemMessage(static_cast<DWORD>(why));
    return nullptr;
  }
  return std::make_unique<SocketStream>(connected);
}

bool IsSerialPort(const std::string& path) {
  return IsComName(path);
}

bool IsDeviceName(const std::string& path) {
  return IsComName(path);
}

std::unique_ptr<ByteStream> OpenSerialPort(const std::string& path, uint32_t baud,
                                           std::string* error) {
  // COM10 and above open only by their device path.
  std::string device = path.rfind("\\\\.\\", 0) == 0 ? path : "\\\\.\\" + path;
  // A serial port cannot be shared, so the share mode must be 0; the open fails while another
  // program holds the port.
  HANDLE port = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            0, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    *error = "cannot open it: " + SystemMessage(GetLastError());
    return nullptr;
  }
  // The stream takes the handle before SetRaw runs, so a failure there closes the port on return.
  auto stream = std::make_unique<SerialStream>(port);
  if (!SetRaw(port, baud, error)) return nullptr;
  return stream;
}

}  // namespace qv::cli
