/*
 * Runs an external executable with standard input from /dev/null, standard output read by the
 * caller through a pipe, and standard error drained on a background thread into a mutex-guarded
 * box shared with that thread. start() spawns the child as leader of its own process group and
 * must come first. readStdout and readAllStdout pull output until end of file. waitForExit reaps
 * the child and gives its status. terminate, also run by the destructor, closes output, sends
 * SIGTERM to the group, waits a grace period, then sends SIGKILL and reaps. run() chains these for
 * a one-shot call.
 */
#include "io/Subprocess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#include "base/Mutex.h"
#include "base/QuarError.h"

extern char** environ;

namespace quar {

// Held through a shared_ptr so the drain thread's copy keeps it alive. The thread stores the text
// only once the pipe closes, so stderrText gives the whole text after reap has joined it.
struct Subprocess::StderrBox {
  Mutex mutex;
  std::string data QUAR_GUARDED_BY(mutex);
};

namespace {

// Both ends of a pipe, closed on destruction unless released.
struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

// A child killed by a signal reports 128 plus the signal number, as shells do: SIGKILL (9) gives
// 137. Any other status gives -1.
int32_t statusFromWait(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string validUTF8(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  size_t i = 0;
  while (i < size) {
    const unsigned char lead = data[i];
    size_t length = 0;
    uint32_t minimum = 0;
    // C0, C1, F5 to FF and stray continuation bytes keep length 0 and are invalid. `minimum`
    // rejects overlong forms: E0 80 80 decodes to 0, below 0x800.
    if (lead < 0x80) length = 1;
    else if (lead >= 0xC2 && lead <= 0xDF) length = 2, minimum = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, minimum = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, minimum = 0x10000;
    bool valid = length > 0 && i + length <= size;
    // The mask keeps the lead byte's payload bits: 0x7F >> 2 = 0x1F for two bytes, 0x0F for three,
    // 0x07 for four.
    uint32_t codePoint = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; valid && k < length; ++k) {
      valid = (data[i + k] & 0xC0) == 0x80;
      codePoint = codePoint << 6 | (data[i + k] & 0x3F);
    }
    valid = valid && codePoint >= minimum && codePoint <= 0x10FFFF && !(codePoint >= 0xD800 && codePoint <= 0xDFFF);
    if (valid) {
      text.append(bytes, i, length);
      i += length;
    } else {
      text += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return text;
}

// Empty or all-whitespace text yields an empty string.
std::string trimmed(const std::string& text) {
  const char* whitespace = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(whitespace);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(whitespace) - first + 1);
}

} // namespace

Subprocess::Subprocess(std::filesystem::path executable, std::vector<std::string> arguments)
    : executable_(std::move(executable)), arguments_(std::move(arguments)), stderrBox_(std::make_shared<StderrBox>()) {}

Subprocess::~Subprocess() { terminate(); }

void Subprocess::start() {
  // Error messages use "tool" when the path has no filename.
  const std::string name = executable_.filename().empty() ? "tool" : executable_.filename().string();
  auto launchFailure = [&](int error) {
    return QuarError::decodeFailed("couldn\u2019t launch " + name + ": " + std::strerror(error));
  };
  Pipe out;
  Pipe err;
  int fds[2];
  // O_CLOEXEC keeps these ends out of other children. The dup2 actions give the child copies on 1
  // and 2 that do not carry the flag. If the second pipe fails, `out` closes the first.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw launchFailure(errno);
  out.read = fds[0], out.write = fds[1];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw launchFailure(errno);
  err.read = fds[0], err.write = fds[1];

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
  // The child starts with no blocked signals and default SIGTERM and SIGPIPE handling.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  // The child leads a process group of its own, so stopping it stops whatever it started.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  // argv points into these strings, so they must outlive posix_spawn. argv[0] is the executable's
  // path.
  std::vector<std::string> argumentStorage{executable_.string()};
  argumentStorage.insert(argumentStorage.end(), arguments_.begin(), arguments_.end());
  std::vector<char*> argv;
  for (auto& argument : argumentStorage) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // posix_spawn returns its error number rather than setting errno.
  const int error = posix_spawn(&pid_, executable_.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    pid_ = -1;
    throw launchFailure(error);
  }
  // Set before anything else can fail, so terminate stops the child from here on. Closing the
  // parent's write ends lets reads see end of file once the child and its descendants close
  // theirs.
  started_ = true;
  ::close(out.write), out.write = -1;
  ::close(err.write), err.write = -1;
  stdoutFd_ = out.read, out.read = -1;

  const int stderrFd = err.read;
  // Reads until end of file. On a read error other than EINTR, the partial text is discarded.
  auto drain = [stderrFd, box = stderrBox_] {
    std::string data;
    bool keeping = true;  // until the text finds no memory: then it is dropped, the pipe still drained
    char buffer[4096];
    for (;;) {
      const ssize_t count = ::read(stderrFd, buffer, sizeof buffer);
      if (count > 0) {
        if (keeping) {
          try {
            data.append(buffer, static_cast<size_t>(count));
          } catch (const std::bad_alloc&) {
            std::string().swap(data);
            keeping = false;
          }
        }
      } else if (count < 0 && errno == EINTR) {
        continue;
      } else {
        if (count < 0) data.clear();
        break;
      }
    }
    ::close(stderrFd);
    MutexLock lock(box->mutex);
    box->data = std::move(data);
  };
  // If the thread can't start, terminate kills and reaps the child. reap skips the join because
  // the thread is not joinable.
  try {
    stderrDrain_ = std::thread(std::move(drain));
  } catch (const std::system_error& error) {
    // No drain: the child is stopped, and `err` closes standard error's read end.
    terminate();
    throw launchFailure(error.code().value());
  }
  err.read = -1;  // the drain thread's now
}

// Returns 0 at end of file and retries on EINTR.
size_t Subprocess::readStdout(void* buffer, size_t count) {
  for (;;) {
    const ssize_t result = ::read(stdoutFd_, buffer, count);
    if (result >= 0) return static_cast<size_t>(result);
    if (errno == EINTR) continue;
    throw QuarError::decodeFailed("reading tool output failed (errno " + std::to_string(errno) + ")");
  }
}

// Returns only once every writer of the pipe has closed, including processes the child started.
std::vector<uint8_t> Subprocess::readAllStdout() {
  std::vector<uint8_t> result;
  std::vector<uint8_t> scratch(65536);
  while (const size_t count = readStdout(scratch.data(), scratch.size()))
    result.insert(result.end(), scratch.begin(), scratch.begin() + static_cast<ptrdiff_t>(count));
  return result;
}

// WNOWAIT checks without reaping, so reap's waitpid still collects the status.
bool Subprocess::hasExited() const {
  siginfo_t info{};
  int result;
  do {
    result = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (result < 0 && errno == EINTR);
  // Not being able to wait for it counts as exited; reap() then records no status.
  return result < 0 || info.si_pid == pid_;
}

void Subprocess::closeStdout() noexcept {
  if (stdoutFd_ >= 0) ::close(stdoutFd_);
  stdoutFd_ = -1;
}

// Blocks until the child exits, then joins the drain thread, which ends when every holder of the
// standard error write end has closed it. exitStatus_ is -1 when waitpid fails.
void Subprocess::reap() {
  if (!exited_) {
    int waitStatus = 0;
    pid_t result;
    do {
      result = ::waitpid(pid_, &waitStatus, 0);
    } while (result < 0 && errno == EINTR);
    exited_ = true;
    exitStatus_ = result == pid_ ? statusFromWait(waitStatus) : -1;
  }
  if (stderrDrain_.joinable()) stderrDrain_.join();
  closeStdout();
  reaped_ = true;
}

// Does nothing before start or after reap, so the destructor after waitForExit has no effect.
void Subprocess::terminate() noexcept {
  if (!started_ || reaped_) return;
  // A child blocked on a full output pipe may never see SIGTERM; closing our end frees it.
  closeStdout();
  if (!hasExited()) {
    ::kill(-pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(terminateGraceSeconds);
    while (!hasExited() && std::chrono::steady_clock::now() < deadline) ::usleep(10000);
  }
  // Whatever is left of the group (the child, or processes it started and left behind, which
  // could also hold standard error open). The child is not reaped yet, so its id, the group's,
  // cannot have passed to another process.
  ::kill(-pid_, SIGKILL);
  reap();
}

// Returns -1 if never started. Later calls return the recorded status without waiting again.
int32_t Subprocess::waitForExit() {
  if (!started_) return -1;
  if (!reaped_) reap();
  return exitStatus_;
}

// Copies under the lock and converts outside it.
std::string Subprocess::stderrText() const {
  std::string bytes;
  {
    MutexLock lock(stderrBox_->mutex);
    bytes = stderrBox_->data;
  }
  return trimmed(validUTF8(bytes));
}

// If reading fails, the group is killed before rethrowing. Standard error is read after
// waitForExit, whose reap joins the drain thread, so the text is complete.
Subprocess::Result Subprocess::run(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
  Subprocess process(executable, arguments);
  process.start();
  Result result;
  try {
    result.stdout = process.readAllStdout();
  } catch (...) {
    process.terminate();
    throw;
  }
  result.status = process.waitForExit();
  result.stderr = process.stderrText();
  return result;
}

} // namespace quar
