/*
 * Keeps the running case's name and failure flag in shared state: a failed check sets the flag,
 * and the runner turns it into a PASS or FAIL line and a tally.
 */
#include "host_check.h"

#include <stdio.h>

static int Passed = 0;
static int Failed = 0;
static int CaseFailed = 0;
static const char* CaseName = "";

void HostFail(const char* file, int line, const char* what) {
    CaseFailed = 1;
    printf("  %s:%d: %s: check failed: %s\n", file, line, CaseName, what);
    fflush(stdout);
}

int HostCaseOk(void) {
    return !CaseFailed;
}

void HostRecord(const char* name, int passed, const char* detail) {
    if (passed) {
        ++Passed;
        printf("PASS %s\n", name);
    } else {
        ++Failed;
        printf("FAIL %s%s%s\n", name, detail != NULL ? ": " : "", detail != NULL ? detail : "");
    }
    fflush(stdout);
}

void HostRunCase(const char* name, void (*run)(void)) {
    CaseName = name;
    CaseFailed = 0;
    run();
    HostRecord(name, !CaseFailed, NULL);
    CaseName = "";
}

/* Runs the case in the calling process and leaves the tallies alone. */
int HostRunInChild(const char* name, void (*run)(void)) {
    CaseName = name;
    CaseFailed = 0;
    run();
    fflush(stdout);
    return CaseFailed ? 1 : 0;
}

int HostSummary(void) {
    printf("%d passed, %d failed\n", Passed, Failed);
    fflush(stdout);
    /* A run in which nothing passed also gives 1, even with no failure. */
    return Failed == 0 && Passed > 0 ? 0 : 1;
}
