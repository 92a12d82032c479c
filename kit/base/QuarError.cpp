#include "base/QuarError.h"

#include <cerrno>

namespace quar {

namespace {

std::string describe(QuarError::Kind kind, const std::string& message) {
  switch (kind) {
  case QuarError::Kind::unsupportedFormat: return "Unsupported format: " + message;
  case QuarError::Kind::decodeFailed: return "Couldn\u2019t read the audio: " + message;
  case QuarError::Kind::encodeFailed: return "Couldn\u2019t write the audio: " + message;
  case QuarError::Kind::codecUnavailable: return "Codec unavailable: " + message;
  case QuarError::Kind::outOfSpace:
    return "There isn\u2019t enough space on the disk for the audio in the folder " + curlyQuoted(message) + ".";
  case QuarError::Kind::cancelled: return "Cancelled";
  }
  return message;
}

} // namespace

QuarError::QuarError(Kind kind, std::string message, int systemError)
    : kind_(kind), message_(std::move(message)), description_(describe(kind_, message_)), systemError_(systemError) {}

std::string QuarError::writeFailureReason(const std::filesystem::path& file) const {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(file, error).lexically_normal();
  const std::string folder = curlyQuoted((error ? file : absolute).parent_path().string());
  switch (systemError_) {
  case EACCES:
  case EPERM: return "You don\u2019t have permission to write in the folder " + folder + ".";
  case EROFS: return "The folder " + folder + " is on a disk that can only be read.";
  case ENOENT: return "The folder " + folder + " doesn\u2019t exist.";
  case ENOTDIR: return "The folder " + folder + " doesn\u2019t exist: part of its path is a file.";
  case ENAMETOOLONG: {
    const size_t bytes = file.filename().string().size();
    if (bytes > 255)
      return "The file name is too long: it has " + std::to_string(bytes) + " bytes, and names in the folder " + folder +
             " can have at most 255.";
    return "The path of the folder " + folder + " is too long.";
  }
  case ENOSPC:
  case EDQUOT: return "There isn\u2019t enough space on the disk for the file in the folder " + folder + ".";
  case EFBIG: return "The file is too large for the disk that holds the folder " + folder + ".";
  case EIO: return "The disk that holds the folder " + folder + " reported an error while writing.";
  case ELOOP: return "The path of the folder " + folder + " has too many symbolic links.";
  default: return {};
  }
}

} // namespace quar
