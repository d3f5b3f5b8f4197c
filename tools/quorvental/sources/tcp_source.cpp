#include <cctype>

#include "platform/links.h"
#include "sources/source.h"

namespace qv::cli {
namespace {

constexpr const char kScheme[] = "tcp://";

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

bool IsTcpInput(const std::string& input) {
  return input.rfind(kScheme, 0) == 0;
}

bool ParseTcpAddress(const std::string& input, TcpAddress* address, std::string* problem) {
  // The input must already start with the scheme; sizeof counts the terminating null, so 6
  // characters are dropped.
  std::string rest = input.substr(sizeof kScheme - 1);
  // Splitting at the last colon makes [::1]:9000 into host [::1] and port 9000.
  size_t colon = rest.rfind(':');
  std::string host = colon == std::string::npos ? rest : rest.substr(0, colon);
  std::string port = colon == std::string::npos ? "" : rest.substr(colon + 1);
  // An IPv6 address comes in brackets, since it holds colons itself.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find_first_of("[]:") != std::string::npos) {
    // Without brackets, ::1:9000 leaves host ::1, which is ambiguous; clearing it makes the check
    // below reject it.
    host.clear();
  }
  // The digit and length tests come first because std::stoul throws on text that is no number or
  // is too large.
  bool port_ok =
      AllDigits(port) && port.size() <= 5 && std::stoul(port) >= 1 && std::stoul(port) <= 65535;
  if (host.empty() || !port_ok) {
    *problem = "not an address of the form tcp://HOST:PORT (PORT 1 to 65535, an IPv6 HOST in [])";
    return false;
  }
  *address = {host, port};
  return true;
}

std::unique_ptr<CaptureSource> OpenTcpSource(const std::string& input,
                                             const SourceSettings& settings) {
  TcpAddress address;
  std::string ignored;  // the capture refuses a malformed address before it opens its source
  if (!IsTcpInput(input) || !ParseTcpAddress(input, &address, &ignored)) return nullptr;
  return OpenStreamSource(
      [address](std::string* error) -> std::unique_ptr<ByteStream> {
        std::unique_ptr<ByteStream> connection = ConnectTcp(address.host, address.port, error);
        if (!connection) *error = "cannot connect: " + *error;
        return connection;
      },
      settings.unit);
}

}  // namespace qv::cli
