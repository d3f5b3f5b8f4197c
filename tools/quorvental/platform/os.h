// The calls that platform/posix/os.cpp and platform/win32/os.cpp each make in
// their system's terms; platform/*.cpp and the ELF opener (program/elf_file.cpp)
// use them. They are the static library qv_cli_os (program/CMakeLists.txt).
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_PLATFORM_OS_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_PLATFORM_OS_H_

#include <cstddef>
#include <cstdint>

namespace qv::cli::os {

// A descriptor open for reading, or -1 with errno set.
int OpenForReading(const char* path);
// Like read(2), at most 2^31 - 1 bytes at once.
int ReadSome(int fd, uint8_t* buffer, size_t size);
void Close(int fd);
bool IsRegular(int fd);
// The descriptor of standard input, set to read bytes as they are.
int StandardInput();
bool StandardInputIsFile(const char* path);
// Sets standard output to write bytes as they are (no line ends changed).
void BinaryStandardOutput();
bool StandardErrorIsTerminal();
bool StandardOutputIsTerminal();
// Standard input is a terminal (a console on Windows), not a file or pipe.
bool StandardInputIsTerminal();
// The width of the terminal on standard output; 0 when there is none.
int TerminalColumns();
// The lines and columns of the terminal on standard output; false when
// there is none.
bool TerminalSize(int* rows, int* columns);

}  // namespace qv::cli::os

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_PLATFORM_OS_H_
