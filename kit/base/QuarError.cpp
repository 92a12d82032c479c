#include "base/QuarError.h"

#include <cerrno>

#include "base/MemoryLimit.h"

namespace quar {

namespace {

// Why the folder `quoted` (curly-quoted) refused a write, in words; empty for an error these do
// not cover. `what` names what a full disk had no room for ("the audio", "the file").
std::string folderRefusal(const std::string& quoted, int systemError, const std::string& what) {
  switch (systemError) {
  case EACCES:
  case EPERM: return "You don\u2019t have permission to write in the folder " + quoted + ".";
  case EROFS: return "The folder " + quoted + " is on a disk that can only be read.";
  case ENOENT: return "The folder " + quoted + " doesn\u2019t exist.";
  case ENOTDIR: return "The folder " + quoted + " doesn\u2019t exist: part of its path is a file.";
  case ENAMETOOLONG: return "The path of the folder " + quoted + " is too long.";
  case ENOSPC:
  case EDQUOT: return "There isn\u2019t enough space on the disk for " + what + " in the folder " + quoted + ".";
  case EFBIG: return "The file is too large for the disk that holds the folder " + quoted + ".";
  case EIO: return "The disk that holds the folder " + quoted + " reported an error while writing.";
  case ELOOP: return "The path of the folder " + quoted + " has too many symbolic links.";
  default: return {};
  }
}

// Why `folder` cannot hold audio that memory has no room for, by the error its disk gave, or
// ENOMEM where the system would map no more of the audio from its file.
std::string whyFolderCannotHold(const std::string& folder, int systemError) {
  const std::string quoted = curlyQuoted(folder);
  if (systemError == ENOMEM) return "The system lets no more of it be kept in the folder " + quoted + ".";
  if (systemError == EAGAIN) return "The system could not start the thread that moves it to the folder " + quoted + ".";
  const std::string why = folderRefusal(quoted, systemError == 0 ? ENOSPC : systemError, "the audio");
  return why.empty() ? "The folder " + quoted + " can\u2019t hold audio." : why;
}

constexpr char noMemory[] = "There isn\u2019t enough memory for the audio.";

std::string describe(QuarError::Kind kind, const std::string& message, int systemError) {
  switch (kind) {
  case QuarError::Kind::unsupportedFormat: return "Unsupported format: " + message;
  case QuarError::Kind::decodeFailed: return "Couldn\u2019t read the audio: " + message;
  case QuarError::Kind::encodeFailed: return "Couldn\u2019t write the audio: " + message;
  case QuarError::Kind::codecUnavailable: return "Codec unavailable: " + message;
  case QuarError::Kind::outOfSpace: {
    // Only the folder refused: the limits on memory are named where they refuse (outOfAddressSpace,
    // and the alerts of failed allocations).
    const bool diskFull = systemError == 0 || systemError == ENOSPC || systemError == EDQUOT;
    const std::string why = whyFolderCannotHold(message, systemError);
    return diskFull ? why : noMemory + (" " + why);
  }
  case QuarError::Kind::cancelled: return "Cancelled";
  }
  return message;
}

} // namespace

QuarError::QuarError(Kind kind, std::string message, int systemError)
    : kind_(kind), message_(std::move(message)), description_(describe(kind_, message_, systemError)),
      systemError_(systemError) {}

QuarError::QuarError(Kind kind, std::string message, int systemError, std::string description)
    : kind_(kind), message_(std::move(message)), description_(std::move(description)), systemError_(systemError) {}

QuarError QuarError::outOfAddressSpace(std::string folder) {
  const std::string limit = addressSpaceLimitInForce();
  return {Kind::outOfSpace, std::move(folder), ENOMEM, limit.empty() ? noMemory : noMemory + (" " + limit)};
}

std::string QuarError::writeFailureReason(const std::filesystem::path& file) const {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(file, error).lexically_normal();
  const std::string folder = curlyQuoted((error ? file : absolute).parent_path().string());
  if (systemError_ == ENAMETOOLONG) {
    const size_t bytes = file.filename().string().size();
    if (bytes > 255)
      return "The file name is too long: it has " + std::to_string(bytes) + " bytes, and names in the folder " + folder +
             " can have at most 255.";
  }
  return folderRefusal(folder, systemError_, "the file");
}

} // namespace quar
