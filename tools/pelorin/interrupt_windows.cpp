#include <windows.h>

#include <atomic>

#include "interrupt.h"

namespace pelorin::tool {

namespace {
std::atomic<bool> GInterrupted{false};

// Windows calls it on a thread of its own when Ctrl-C or Ctrl-Break is
// pressed in the console; answering TRUE keeps the process alive, so the
// command ends its run and frees the manager as it would at its end.
BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    GInterrupted.store(true);
    return TRUE;
}
}  // namespace

void CatchInterrupt() {
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool Interrupted() {
    return GInterrupted.load();
}

}  // namespace pelorin::tool
