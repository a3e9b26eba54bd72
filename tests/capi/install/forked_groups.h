/* The harness of the installed-header checks: CHECK counts a failed
 * condition, and run_group runs one group of cases in a forked child with an
 * alarm, so that a crash or a hang fails that group alone. */
#ifndef DRAVINO_TESTS_FORKED_GROUPS_H
#define DRAVINO_TESTS_FORKED_GROUPS_H

#include <stdio.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

static int failures;
/* Printed after a failed group's name, such as " (service mode)". */
static const char* group_context = "";

#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      failures += 1;                                                     \
    }                                                                    \
  } while (0)

static void run_group(const char* name, void (*group)(void)) {
  fflush(stderr);
  const pid_t child = fork();
  if (child == 0) {
    failures = 0; /* the groups before failed on their own */
    alarm(240);
    group();
    _exit(failures == 0 ? 0 : 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "group %s%s failed (status %d)\n", name, group_context, status);
    failures += 1;
  }
}

#endif
