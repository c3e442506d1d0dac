/*
 * Gives library loading, the clock, yielding and child processes one Windows and one POSIX body
 * each, while the atomics are chosen by compiler. HostWaitAtLeast is built from the clock, the
 * atomic load and the yield, so both platforms share it. HostRunChild starts this same executable
 * again and waits for its end or the deadline. On POSIX it relies on HostInitProcess having
 * blocked SIGCHLD first.
 */
#if !defined(_WIN32)
/* Has to precede every system header, since it decides whether they declare POSIX functions such
   as sigtimedwait under a strict C mode. */
#define _POSIX_C_SOURCE 200809L
#endif

#include "host_shim.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
extern char** environ;
#endif

/* ---- library ------------------------------------------------------------ */

#if defined(_WIN32)

static wchar_t* Widen(const char* text) {
    /* A length of -1 makes the count include the terminating null, so "abc" gives 4 and the buffer
       needs no extra element. The caller frees the result. */
    int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, NULL, 0);
    wchar_t* wide;
    if (n <= 0) return NULL;
    wide = (wchar_t*)malloc((size_t)n * sizeof(wchar_t));
    if (wide != NULL) MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, n);
    return wide;
}

THostLibrary* HostLoadLibrary(const char* path) {
    wchar_t* wide = Widen(path);
    HMODULE module;
    if (wide == NULL) return NULL;
    module = LoadLibraryW(wide);
    free(wide);
    return (THostLibrary*)module;
}

THostFunction HostSymbol(THostLibrary* library, const char* name) {
    FARPROC address = GetProcAddress((HMODULE)library, name);
    THostFunction fn;
    memcpy(&fn, &address, sizeof fn);
    return fn;
}

int HostUnloadLibrary(THostLibrary* library) {
    return FreeLibrary((HMODULE)library) ? 1 : 0;
}

#else

THostLibrary* HostLoadLibrary(const char* path) {
    /* RTLD_NOW makes an unresolved function reference fail here instead of at its first call;
       RTLD_LOCAL keeps the symbols from resolving references in libraries loaded later. */
    return (THostLibrary*)dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

THostFunction HostSymbol(THostLibrary* library, const char* name) {
    void* address = dlsym((void*)library, name);
    THostFunction fn;
    memcpy(&fn, &address, sizeof fn); /* object to function pointer, as POSIX allows */
    return fn;
}

int HostUnloadLibrary(THostLibrary* library) {
    return dlclose((void*)library) == 0 ? 1 : 0;
}

#endif

/* ---- atomics, clock ------------------------------------------------------ */

#if defined(_MSC_VER)
int HostAtomicLoad(const volatile int* value) {
    /* Swaps 0 for 0 at most, so the value never changes, and returns what was there. */
    return InterlockedCompareExchange((volatile LONG*)value, 0, 0);
}
void HostAtomicStore(volatile int* value, int desired) {
    InterlockedExchange((volatile LONG*)value, desired);
}
int HostAtomicAdd(volatile int* value, int delta) {
    return InterlockedAdd((volatile LONG*)value, delta);
}
#else
int HostAtomicLoad(const volatile int* value) {
    return __atomic_load_n(value, __ATOMIC_SEQ_CST);
}
void HostAtomicStore(volatile int* value, int desired) {
    __atomic_store_n(value, desired, __ATOMIC_SEQ_CST);
}
int HostAtomicAdd(volatile int* value, int delta) {
    return __atomic_add_fetch(value, delta, __ATOMIC_SEQ_CST);
}
#endif

#if defined(_WIN32)
uint64_t HostNowMs(void) {
    return (uint64_t)GetTickCount64();
}
void HostYield(void) {
    SwitchToThread();
}
#else
uint64_t HostNowMs(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    /* Whole milliseconds, rounded down: 2 s and 345678901 ns give 2345. */
    return (uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u;
}
void HostYield(void) {
    sched_yield();
}
#endif

int HostWaitAtLeast(const volatile int* value, int target, uint32_t deadline_ms) {
    const uint64_t until = HostNowMs() + deadline_ms;
    while (HostAtomicLoad(value) < target) {
        /* Reads once more, so a target reached just before the deadline still counts. A deadline
           of 0 therefore still tests the value. */
        if (HostNowMs() >= until) return HostAtomicLoad(value) >= target;
        HostYield();
    }
    return 1;
}

/* ---- child processes ----------------------------------------------------- */

#if defined(_WIN32)

void HostInitProcess(void) {}

int HostRunChild(const char* library, const char* name, uint32_t deadline_ms) {
    wchar_t self[MAX_PATH];
    wchar_t* wide_library = Widen(library);
    wchar_t* wide_name = Widen(name);
    wchar_t* command;
    size_t length;
    STARTUPINFOW startup;
    PROCESS_INFORMATION process;
    DWORD code = 0;
    int result;

    if (wide_library == NULL || wide_name == NULL || GetModuleFileNameW(NULL, self, MAX_PATH) == 0) {
        /* Either pointer may be null here, which free accepts. */
        free(wide_library);
        free(wide_name);
        return -2;
    }
    /* The 32 covers four quotes, three spaces, "--child" and the terminating null, 15 characters
       in all. The library path is quoted and may contain spaces; the name is not, so it must be a
       single word. */
    length = wcslen(self) + wcslen(wide_library) + wcslen(wide_name) + 32;
    command = (wchar_t*)malloc(length * sizeof(wchar_t));
    if (command == NULL) {
        free(wide_library);
        free(wide_name);
        return -2;
    }
    _snwprintf(command, length, L"\"%ls\" \"%ls\" --child %ls", self, wide_library, wide_name);
    command[length - 1] = 0;
    free(wide_library);
    free(wide_name);

    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    /* CreateProcessW may write to the command line, so it needs a modifiable buffer and not a
       literal. */
    if (!CreateProcessW(self, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
        free(command);
        return -2;
    }
    free(command);
    if (WaitForSingleObject(process.hProcess, deadline_ms) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 99);
        /* Termination is asynchronous; this wait ensures the child is gone before the caller
           continues. */
        WaitForSingleObject(process.hProcess, INFINITE);
        result = -1;
    } else {
        GetExitCodeProcess(process.hProcess, &code);
        result = (int)code;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}

#else

/* SIGCHLD stays blocked in every thread so that sigtimedwait can wait for a
 * child's end with a deadline. */
void HostInitProcess(void) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    sigprocmask(SIG_BLOCK, &set, NULL);
}

int HostRunChild(const char* library, const char* name, uint32_t deadline_ms) {
    char* argv[5];
    posix_spawnattr_t attributes;
    sigset_t none, chld;
    pid_t pid;
    int status = 0;
    /* Taken before the spawn, so the time to start the child counts against the deadline. */
    const uint64_t until = HostNowMs() + deadline_ms;

    argv[0] = (char*)"/proc/self/exe";
    argv[1] = (char*)library;
    argv[2] = (char*)"--child";
    argv[3] = (char*)name;
    argv[4] = NULL;
    sigemptyset(&none);
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    posix_spawnattr_init(&attributes);
    /* A child inherits the signal mask, so without this empty one it would start with SIGCHLD
       blocked. */
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    if (posix_spawn(&pid, "/proc/self/exe", NULL, &attributes, argv, environ) != 0) {
        posix_spawnattr_destroy(&attributes);
        return -2;
    }
    posix_spawnattr_destroy(&attributes);

    for (;;) {
        /* Asks without blocking. If the child ends after this call, the blocked SIGCHLD stays
           pending and the timed wait below returns at once. */
        const pid_t done = waitpid(pid, &status, WNOHANG);
        uint64_t now;
        struct timespec wait;
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return -2;
        now = HostNowMs();
        if (now >= until) {
            kill(pid, SIGKILL);
            /* Collects the killed child so that no zombie remains. */
            waitpid(pid, &status, 0);
            return -1;
        }
        wait.tv_sec = (time_t)((until - now) / 1000u);
        wait.tv_nsec = (long)((until - now) % 1000u) * 1000000L;
        /* With 2500 ms left the wait is 2 s and 500000000 ns. Its result is not needed: after a
           timeout or another child's signal, the loop asks waitpid again. */
        sigtimedwait(&chld, NULL, &wait); /* wakes at the child's end */
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -3;
}

#endif
