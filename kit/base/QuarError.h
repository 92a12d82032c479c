// The error type of the kit: every failure a user can cause is thrown as a QuarError carrying a
// case, a message and, for a failed write, the system error number it met; the platform's
// cancellation error is the separate CancellationError.
#pragma once

#include <exception>
#include <filesystem>
#include <string>

namespace quar {

class QuarError : public std::exception {
public:
  enum class Kind { unsupportedFormat, decodeFailed, encodeFailed, codecUnavailable, outOfSpace, cancelled };

  static QuarError unsupportedFormat(std::string message) { return {Kind::unsupportedFormat, std::move(message)}; }
  static QuarError decodeFailed(std::string message) { return {Kind::decodeFailed, std::move(message)}; }
  // `systemError`: the system error number (errno) behind the failure, 0 for none.
  static QuarError encodeFailed(std::string message, int systemError = 0) {
    return {Kind::encodeFailed, std::move(message), systemError};
  }
  static QuarError codecUnavailable(std::string message) { return {Kind::codecUnavailable, std::move(message)}; }
  // Neither memory nor the disk holding `folder` has room for the audio: `systemError` is ENOSPC
  // or EDQUOT for a full disk, else the error by which the folder refused it (EROFS, EACCES, …;
  // ENOMEM: the system maps no more of the audio from there), which the description tells.
  static QuarError outOfSpace(std::string folder, int systemError) {
    return {Kind::outOfSpace, std::move(folder), systemError};
  }
  // Memory has no room for the audio that `folder` would take: the program's address-space limit
  // (ulimit -v) leaves none, which the description names (systemError() is ENOMEM).
  static QuarError outOfAddressSpace(std::string folder);
  static QuarError cancelled() { return {Kind::cancelled, {}}; }

  Kind kind() const { return kind_; }
  // The payload message (empty for `cancelled`; the folder for `outOfSpace`).
  const std::string& message() const { return message_; }
  // The user-facing text: the case's prefix followed directly by the message.
  const std::string& errorDescription() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }
  // The system error number (errno) the failure met, so that its cause can be told in words;
  // 0 when it met none. Not part of the message.
  int systemError() const { return systemError_; }
  // Why writing `file` failed, in words, from systemError(): the folder can't be written or
  // doesn't exist, the disk is full or read-only, the name is too long, and so on, naming the
  // folder. Empty when the error tells no such cause.
  std::string writeFailureReason(const std::filesystem::path& file) const;

  bool operator==(const QuarError& other) const { return kind_ == other.kind_ && message_ == other.message_; }

private:
  QuarError(Kind kind, std::string message, int systemError = 0);
  QuarError(Kind kind, std::string message, int systemError, std::string description);

  Kind kind_;
  std::string message_;
  std::string description_;
  int systemError_;
};

// `name` in typographic double quotes (“name”), as messages show names of files and plug-ins.
inline std::string curlyQuoted(const std::string& name) { return "\u201C" + name + "\u201D"; }

// The platform's cancellation error: thrown when a progress callback of effect rendering,
// analysis, sample-rate conversion, limiting or time-pitch returns false.
class CancellationError : public std::exception {
public:
  const char* what() const noexcept override { return "Cancelled"; }
};

} // namespace quar
