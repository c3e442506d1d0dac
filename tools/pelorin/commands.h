// The subcommands. Each fills `out` and returns the exit code; failures are
// thrown as TToolError.
#pragma once

#include "cli.h"
#include "library.h"
#include "output.h"

namespace pelorin::tool {

int RunScan(const TCommandLine& line, const TLibrary& library, TOutput& out);
int RunAdv(const TCommandLine& line, const TLibrary& library, TOutput& out);
int RunExplore(const TCommandLine& line, const TLibrary& library, TOutput& out);
int RunRead(const TCommandLine& line, const TLibrary& library, TOutput& out);
int RunWrite(const TCommandLine& line, const TLibrary& library, TOutput& out);
int RunWatch(const TCommandLine& line, const TLibrary& library, TOutput& out);
int RunRecord(const TCommandLine& line, const TLibrary& library, TOutput& out);
int RunDescriptor(const TCommandLine& line, const TLibrary& library, TOutput& out);
int RunShell(const TCommandLine& line, const TLibrary& library, TOutput& out);
int RunDemo(const TCommandLine& line, const TLibrary& library, TOutput& out);

}  // namespace pelorin::tool
