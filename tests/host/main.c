/*
 * The host test suite: a C program that uses the library as a host does,
 * loading it by file name at run time.
 *
 *   pelorin_host_tests <library file>                  all cases
 *   pelorin_host_tests <library file> --child <case>   one unload case (run by the suite)
 *
 * The last line printed is "N passed, N failed"; the exit code is non-zero
 * on any failure.
 */
#include <stdio.h>
#include <string.h>

#include "frame_cases.h"
#include "host_api.h"
#include "host_check.h"
#include "road_cases.h"
#include "unload_cases.h"

int main(int argc, char** argv) {
    THostLibrary* library;
    HostInitProcess();
    if (argc == 4 && strcmp(argv[2], "--child") == 0) return HostRunUnloadChild(argv[1], argv[3]);
    if (argc != 2) {
        fprintf(stderr, "usage: %s <library file> [--child <case>]\n", argv[0]);
        return 2;
    }

    /* The unload cases first: they also tell whether the library loads. */
    HostRunUnloadCases(argv[1]);

    library = HostApiLoad(argv[1]);
    HostRecord("the library loads and every function of both headers resolves by name", library != NULL,
               library != NULL ? NULL : argv[1]);
    if (library == NULL) return HostSummary();
    HostRunFrameCases();
    HostRunRoad();
    HostUnloadLibrary(library);
    return HostSummary();
}
