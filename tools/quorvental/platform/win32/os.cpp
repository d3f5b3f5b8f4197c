/*
 * Carries out platform/os.h on Windows with C runtime descriptors and console handles. Input and
 * output are put in binary mode, as text mode would translate line ends and take a Ctrl-Z in the
 * input for its end.
 */
#include "platform/os.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>

namespace qv::cli::os {
namespace {

// Volume serial number and file index together identify a file, whatever path opened it. A handle
// that cannot be queried matches nothing.
bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x, y;
  return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

}  // namespace

int OpenForReading(const char* path) {
  return _open(path, _O_RDONLY | _O_BINARY);
}

int ReadSome(int fd, uint8_t* buffer, size_t size) {
  return _read(fd, buffer, static_cast<unsigned>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
}

void Close(int fd) {
  _close(fd);
}

bool IsRegular(int fd) {
  struct _stat64 status {};
  return _fstat64(fd, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
}

int StandardInput() {
  _setmode(0, _O_BINARY);
  return 0;
}

void BinaryStandardOutput() {
  // Text already buffered must go out before the switch, or it would lose its line-end
  // translation.
  std::fflush(stdout);
  _setmode(1, _O_BINARY);
}

bool StandardInputIsFile(const char* path) {
  HANDLE input = reinterpret_cast<HANDLE>(_get_osfhandle(0));
  // Access 0 asks for attributes only, not for the contents; backup semantics let a directory be
  // opened too.
  HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // The input handle belongs to the C runtime and stays open; only the one opened here is closed.
  if (input == INVALID_HANDLE_VALUE || file == INVALID_HANDLE_VALUE) {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return false;
  }
  bool same = SameFile(input, file);
  CloseHandle(file);
  return same;
}

bool StandardErrorIsTerminal() {
  return _isatty(_fileno(stderr)) != 0;
}

bool StandardOutputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// _isatty holds for every character device, NUL too; only a console has a mode.
bool StandardInputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

int TerminalColumns() {
  // Makes OutputColumns use its default unless COLUMNS gives a width.
  return 0;
}

bool TerminalSize(int*, int*) {
  return false;
}

}  // namespace qv::cli::os
