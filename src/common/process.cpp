/*
 * Runs an external program with posix_spawn and collects its output. The child reads stdin from
 * /dev/null, writes stdout and stderr to close-on-exec pipes, and leads a new process group with
 * default signal dispositions and an empty mask. The parent polls both pipes until each ends,
 * capping each capture at max_captured_bytes. On time-out it kills the whole group and drains for
 * at most five more seconds. It then reaps the child and turns a time-out, non-zero exit or fatal
 * signal into the failure text, returning the captured output either way.
 */
#include "common/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/text.h"

extern char** environ;

namespace common {
namespace {

using Clock = std::chrono::steady_clock;

// Closes whichever ends are still open when it leaves scope, which covers the early returns; ends
// already closed by hand are set to -1.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
};

// Bytes beyond cap are dropped, but the caller keeps reading, so the child is not left blocked on
// a full pipe.
void Append(std::string& dst, const char* p, size_t n, size_t cap) {
  if (dst.size() < cap) dst.append(p, std::min(n, cap - dst.size()));
}

}  // namespace

Result<std::string> LookPath(const std::string& name) {
  // A name containing '/' is returned as given, without checking that it exists.
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (true) {
    size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    // An empty PATH entry means the current directory, and an unset PATH acts as one empty entry.
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    struct stat st;
    // The first regular file with any execute bit set wins.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111))
      return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return Failf("exec: \"{}\": executable file not found in $PATH", name);
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& opts) {
  ProcessResult res;
  if (argv.empty()) {
    res.failure = "exec: no command";
    return res;
  }
  std::string program = argv[0];
  if (opts.search_path) {
    auto found = LookPath(program);
    if (!found) {
      res.failure = found.error().message;
      return res;
    }
    program = *found;
  }
  Pipe out, err;
  // O_CLOEXEC keeps both pipes out of the child, except the two write ends that dup2 places on
  // descriptors 1 and 2.
  if (::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0) {
    res.failure = std::string("pipe: ") + std::strerror(errno);
    return res;
  }
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err.fd[1], 2);
  // Sockets and files of other requests must not live on in the child.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (!opts.working_dir.empty())
    posix_spawn_file_actions_addchdir_np(&fa, opts.working_dir.c_str());
  // Its own process group, so a time-out can kill everything the program started.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    res.failure = fmt::format("fork/exec {}: {}", program, std::strerror(rc));
    return res;
  }
  ::close(out.fd[1]);
  out.fd[1] = -1;
  ::close(err.fd[1]);
  err.fd[1] = -1;

  auto deadline = opts.timeout ? std::optional(Clock::now() + *opts.timeout) : std::nullopt;
  bool timed_out = false;
  std::optional<Clock::time_point> drain_deadline;
  pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
  std::string* sinks[2] = {&res.out, &res.err};
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0) {
    int wait_ms = -1;
    auto now = Clock::now();
    if (deadline && !timed_out) {
      if (now >= *deadline) {
        timed_out = true;
        ::kill(-pid, SIGKILL);
        drain_deadline = now + std::chrono::seconds(5);
      } else {
        // The added millisecond rounds up, so poll does not wake just before the deadline and loop
        // again.
        wait_ms = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count() + 1);
      }
    }
    if (drain_deadline) {
      if (now >= *drain_deadline) break;  // a descendant left the group and holds the pipe
      wait_ms = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(*drain_deadline - now).count() + 1);
    }
    int n = ::poll(fds, 2, wait_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int k = 0; k < 2; k++) {
      // POLLHUP with no data makes read return 0, which retires that pipe.
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[k].fd, buf, sizeof buf);
      if (got > 0) {
        Append(*sinks[k], buf, static_cast<size_t>(got), opts.max_captured_bytes);
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[k].fd = -1;
        open_fds--;
      }
    }
  }
  int status = 0;
  // waitpid is retried on EINTR; the child is reaped even after a time-out or a drain cut-off.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) {
    res.failure = "timed out after " + FormatDuration(*opts.timeout) + ", process killed";
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    res.failure = fmt::format("exit status {}", WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    res.failure = fmt::format("signal: {}", strsignal(WTERMSIG(status)));
  }
  return res;
}

}  // namespace common
