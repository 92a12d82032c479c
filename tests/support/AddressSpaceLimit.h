// Running a piece of a test under an address-space limit (ulimit -v): in a child process, so that
// the limit binds nothing else the test program does.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "base/MemoryLimit.h"

namespace quar::testing {

// What `body` returned in a child process limited to the address space it maps at the fork and
// `room` bytes more, with that limit in bytes; none when the limit could not be set or `body`
// threw.
struct LimitedRun {
  int64_t limit = 0;
  std::string text;
};

inline std::optional<LimitedRun> runUnderAddressSpaceLimit(int64_t room, const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    const int64_t mapped = addressSpaceInUseBytes();
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = static_cast<rlim_t>(mapped + room);
    if (mapped < 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(10);
    std::string text;
    try {
      text = std::to_string(limit.rlim_cur) + "\n" + body();
    } catch (const std::exception&) {
      ::_exit(11);
    }
    for (size_t written = 0; written < text.size();) {
      const ssize_t count = ::write(fds[1], text.data() + written, text.size() - written);
      if (count <= 0) ::_exit(12);
      written += static_cast<size_t>(count);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t count; child > 0 && (count = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    output.append(buffer, static_cast<size_t>(count));
  ::close(fds[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  const size_t line = output.find('\n');
  if (line == std::string::npos) return std::nullopt;
  return LimitedRun{std::stoll(output.substr(0, line)), output.substr(line + 1)};
}

} // namespace quar::testing
