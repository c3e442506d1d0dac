/*
 * The host test suite: a C program that uses the library as a host does,
 * loading it by file name at run time.
 *
 *   pelorin_host_tests <library file>                  all cases
 *   pelorin_host_tests <library file> --child <case>   one unload case (run by the suite)
 *
 * With a library that exports the virtual radio's control functions the
 * suite scripts its own world; without them it runs in a world prepared
 * outside the process before it started (host_world.h).
 *
 * The last line printed is "N passed, N failed"; the exit code is non-zero
 * on any failure.
 */
#include <stdio.h>
#include <string.h>

#include "extension_cases.h"
#include "frame_cases.h"
#include "host_api.h"
#include "host_check.h"
#include "host_world.h"
#include "road_cases.h"
#include "unload_cases.h"

int main(int argc, char** argv) {
    THostLibrary* library;
    const THostWorld* world;
    HostInitProcess();
    if (argc == 4 && strcmp(argv[2], "--child") == 0) return HostRunUnloadChild(argv[1], argv[3]);
    if (argc != 2) {
        fprintf(stderr, "usage: %s <library file> [--child <case>]\n", argv[0]);
        return 2;
    }

    library = HostApiLoad(argv[1]);
    HostRecord("the library loads and every function of its headers resolves by name", library != NULL,
               library != NULL ? NULL : argv[1]);
    if (library == NULL) return HostSummary();
    world = HostWorld();
    printf("world: %s\n", world->name);
    HostRunFrameCases(world);
    HostRunRoad(world);
    HostRunExtensionCases(world);
    HostUnloadLibrary(library);

    /* Each in a process of its own; after the road, so that what they leave
     * in a shared world reaches no other case. */
    HostRunUnloadCases(argv[1]);
    return HostSummary();
}
