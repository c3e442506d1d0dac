/*
 * Pelorin64.dll on a system without a Bluetooth stack (Wine registers no
 * Bluetooth runtime class): BLEmanager_create answers null, again and again,
 * from the main thread and from a thread of the host's own, without a crash
 * or a hang, and once no manager lives the library leaves no thread running
 * and unloads.
 *
 *   pelorin_winrt_no_radio_test <path>\Pelorin64.dll
 *
 * The last line printed is "N passed, N failed"; the exit code is non-zero
 * on any failure. scripts/test.d/50-windows runs it under a time-out.
 */
#include <stdio.h>
#include <windows.h>

#include "pelorin64.h"

typedef TPelorin*(PELORIN_CALL* TCreate)(void);
typedef void(PELORIN_CALL* TFree)(TPelorin*);

static int Passed, Failed;
static TCreate Create;

static void Record(const char* what, int ok) {
    printf("%s %s\n", ok ? "PASS" : "FAIL", what);
    if (ok) {
        ++Passed;
    } else {
        ++Failed;
    }
}

static DWORD WINAPI CreateOnThread(LPVOID result) {
    *(TPelorin**)result = Create();
    return 0;
}

int main(int argc, char** argv) {
    HMODULE library;
    TFree free_manager;
    TPelorin* made = NULL;
    HANDLE thread;
    int i, all_null = 1;
    if (argc != 2) {
        fprintf(stderr, "usage: %s <Pelorin64.dll>\n", argv[0]);
        return 2;
    }
    library = LoadLibraryA(argv[1]);
    Record("the library loads", library != NULL);
    if (library == NULL) return 1;
    Create = (TCreate)(void (*)(void))GetProcAddress(library, "BLEmanager_create");
    free_manager = (TFree)(void (*)(void))GetProcAddress(library, "BLEmanager_free");
    Record("BLEmanager_create and BLEmanager_free resolve", Create != NULL && free_manager != NULL);
    if (Create == NULL || free_manager == NULL) return 1;

    for (i = 0; i < 3; ++i) {
        made = Create();
        if (made != NULL) {
            all_null = 0;
            free_manager(made);
        }
    }
    Record("BLEmanager_create answers null without a Bluetooth stack (3 times)", all_null);

    made = (TPelorin*)1;
    thread = CreateThread(NULL, 0, CreateOnThread, &made, 0, NULL);
    Record("a host thread is made", thread != NULL);
    if (thread != NULL) {
        Record("BLEmanager_create on a host thread returns in 60 s",
               WaitForSingleObject(thread, 60000) == WAIT_OBJECT_0);
        CloseHandle(thread);
        Record("BLEmanager_create on a host thread answers null", made == NULL);
    }
    free_manager(NULL);
    Record("BLEmanager_free(NULL) does nothing", 1);

    /* No manager lives, so the library holds no reference on itself and has
     * no thread left: the one FreeLibrary unloads it. */
    FreeLibrary(library);
    Record("the library unloads once no manager lives", GetModuleHandleA("Pelorin64.dll") == NULL);

    printf("%d passed, %d failed\n", Passed, Failed);
    return Failed == 0 ? 0 : 1;
}
