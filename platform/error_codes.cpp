/*
 * Translates errno values to the program's error codes and back through two switches, and turns a
 * code into text by going back to errno first. The mappings are not exact inverses: some errno
 * values share one code, so the way back picks one of them.
 */
#include "platform/error_codes.h"

#include <cerrno>
#include <cstring>

namespace vqu {

std::uint32_t ErrorCodeFromErrno(int error) {
  switch (error) {
    case 0:
      return 0;
    case ENOENT:
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case EIO:
      return ERROR_CRC;
    case ENXIO:
      return ERROR_SECTOR_NOT_FOUND;
    case EAGAIN:
    case EBUSY:
      return ERROR_IO_DEVICE;
    case ENODEV:
    case EBADF:
      return ERROR_FILE_INVALID;
    default:
      // ENOMEM, 12 on Linux, becomes 0x2000000C, and ErrnoFromErrorCode strips the flag to get 12
      // back.
      return ERRNO_CODE_FLAG | static_cast<std::uint32_t>(error);
  }
}

int ErrnoFromErrorCode(std::uint32_t code) {
  if ((code & ERRNO_CODE_FLAG) != 0) return static_cast<int>(code & ~ERRNO_CODE_FLAG);
  switch (code) {
    case 0:
      return 0;
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_CRC:
      return EIO;
    case ERROR_SECTOR_NOT_FOUND:
      return ENXIO;
    case ERROR_IO_DEVICE:
      // EAGAIN and EBUSY share this code, so an EAGAIN comes back as EBUSY.
      return EBUSY;
    case ERROR_FILE_INVALID:
      return ENODEV;
    default:
      return EINVAL;
  }
}

std::string SystemErrorText(std::uint32_t code) {
  char buffer[256] = {};
  // The GNU strerror_r returns the text, which may or may not live in our buffer.
  const char* text = strerror_r(ErrnoFromErrorCode(code), buffer, sizeof buffer);
  return text;
}

}  // namespace vqu
