#pragma once
// The program reasons about I/O failures with the error codes of the system it was first written for;
// errno values are mapped onto them once, here.

#include <cstdint>
#include <string>

namespace vqu {

inline constexpr std::uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr std::uint32_t ERROR_CRC = 23;
inline constexpr std::uint32_t ERROR_SECTOR_NOT_FOUND = 27;
inline constexpr std::uint32_t ERROR_FILE_EXISTS = 80;
inline constexpr std::uint32_t ERROR_ALREADY_EXISTS = 183;
inline constexpr std::uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr std::uint32_t ERROR_FILE_INVALID = 1006;
inline constexpr std::uint32_t ERROR_IO_DEVICE = 1117;

// Codes without a counterpart keep their errno in the low bits under this flag.
inline constexpr std::uint32_t ERRNO_CODE_FLAG = 0x20000000;

std::uint32_t ErrorCodeFromErrno(int error);
int ErrnoFromErrorCode(std::uint32_t code);

// The system's own description of a code, as shown in error boxes.
std::string SystemErrorText(std::uint32_t code);

}  // namespace vqu
