/*
 * What the host suite needs from the operating system, behind one small
 * interface: loading the library by file name, atomics, a monotonic clock,
 * yielding, and running this program again as a child with a deadline.
 */
#ifndef PELORIN_HOST_SHIM_H
#define PELORIN_HOST_SHIM_H

#include <stdint.h>

/* A generic function pointer: resolved symbols are cast to their own types. */
typedef void (*THostFunction)(void);

typedef struct THostLibrary THostLibrary;

/* Loads the library at `path` (LoadLibraryW / dlopen); null on failure. */
THostLibrary* HostLoadLibrary(const char* path);
/* The function exported under `name`, or null. */
THostFunction HostSymbol(THostLibrary* library, const char* name);
/* Unloads (FreeLibrary / dlclose); 1 when the system call succeeded. */
int HostUnloadLibrary(THostLibrary* library);

/* Sequentially consistent atomics on an int shared with callback threads
 * (C99 has none of its own). */
int HostAtomicLoad(const volatile int* value);
void HostAtomicStore(volatile int* value, int desired);
int HostAtomicAdd(volatile int* value, int delta); /* returns the new value */

/* Milliseconds of a monotonic clock. */
uint64_t HostNowMs(void);
/* Gives the processor to another thread. */
void HostYield(void);

/* Waits until *value >= target or `deadline_ms` passed; 1 when reached. */
int HostWaitAtLeast(const volatile int* value, int target, uint32_t deadline_ms);

/* Call first in main, before any thread exists (POSIX: keeps SIGCHLD for
 * HostRunChild). */
void HostInitProcess(void);

/* Runs this program again with the arguments `library` `--child` `name`
 * and waits for it at most `deadline_ms`. Returns its exit code, -1 when it
 * did not end in time (it is then killed), -2 when it could not be started,
 * -3 when it ended by a signal. */
int HostRunChild(const char* library, const char* name, uint32_t deadline_ms);

#endif
