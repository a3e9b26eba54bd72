/*
 * Forks a writer, counts the steps it reports through a pipe, kills it and collects how it ended.
 */
#include "support/killed_child.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace dravino::testing {

KilledChild kill_after(const std::function<void(int report_fd)>& writer, uint64_t wanted,
                       std::chrono::microseconds pause) {
  KilledChild out;
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return out;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    ::close(fds[0]);
    ::close(fds[1]);
    return out;
  }
  if (pid == 0) {
    ::close(fds[0]);
    writer(fds[1]);
    ::_exit(9);
  }
  ::close(fds[1]);
  uint64_t n;
  // A short read or end of file also ends the wait, so a child that stops early does not hang the
  // test.
  while (out.acknowledged < wanted && ::read(fds[0], &n, sizeof n) == sizeof n) {
    ++out.acknowledged;
    out.last = n;
  }
  std::this_thread::sleep_for(pause);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The child is dead and its write end closed, so this drains what is still buffered and then
  // meets end of file.
  while (::read(fds[0], &n, sizeof n) == sizeof n) {
    ++out.acknowledged;
    out.last = n;
  }
  ::close(fds[0]);
  out.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return out;
}

}  // namespace dravino::testing
