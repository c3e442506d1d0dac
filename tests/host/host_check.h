/*
 * A very small test runner for the host suite: cases are functions run in
 * order; a CHECK that fails marks the running case as failed and prints where.
 * The last line printed is "N passed, N failed".
 */
#ifndef PELORIN_HOST_CHECK_H
#define PELORIN_HOST_CHECK_H

#include <stdint.h>

/* A case of a table: a name and the function that runs it. */
typedef struct THostCase {
    const char* name;
    void (*run)(void);
} THostCase;

/* Reports a failed check of the running case (use CHECK). */
void HostFail(const char* file, int line, const char* what);
/* 1 while the running case has no failed check. */
int HostCaseOk(void);

/* Runs `name` and counts it as passed or failed. */
void HostRunCase(const char* name, void (*run)(void));
/* Counts a case decided elsewhere (a child process). */
void HostRecord(const char* name, int passed, const char* detail);
/* Runs `name` in a child process: 0 when it passed, 1 when not. */
int HostRunInChild(const char* name, void (*run)(void));
/* Prints the closing line; returns the exit code (0 when all passed). */
int HostSummary(void);

#define CHECK(cond)                                       \
    do {                                                  \
        if (!(cond)) HostFail(__FILE__, __LINE__, #cond); \
    } while (0)

/* Checks and leaves the case when the condition is false. */
#define REQUIRE(cond)                            \
    do {                                         \
        if (!(cond)) {                           \
            HostFail(__FILE__, __LINE__, #cond); \
            return;                              \
        }                                        \
    } while (0)

#endif
