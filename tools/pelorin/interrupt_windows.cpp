#include <windows.h>

#include <cstdlib>

#include "interrupt.h"
#include "tool_error.h"

namespace pelorin::tool {

namespace {
// Windows calls it on a thread of its own when Ctrl-C or Ctrl-Break is
// pressed in the console; answering TRUE keeps the
// process alive, so the command ends its run and frees the manager as it
// would at its end. A second Ctrl-C ends the process at once.
BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (!RaiseInterrupt()) std::_Exit(static_cast<int>(TExit::Interrupted));
    return TRUE;
}
}  // namespace

void CatchInterrupt() {
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

}  // namespace pelorin::tool
