// pelorin: a command-line host of the Pelorin64 library. It loads the library
// by file name and uses nothing but its exported C functions.
#include <exception>
#include <iostream>

#include "cli.h"
#include "commands.h"
#include "interrupt.h"
#include "library.h"
#include "output.h"
#include "tool_error.h"

#if defined(_WIN32)
#include <windows.h>
#endif

using namespace pelorin::tool;

// Parses the arguments, opens the library and hands over to the command's Run function, whose
// result is the exit code. Failures come back as exceptions and become exit codes at the end.
int main(int argc, char** argv) {
#if defined(_WIN32)
    SetConsoleOutputCP(CP_UTF8);  // names, units and the tree are UTF-8
#endif
    const TParsed parsed = ParseCommandLine(argc, argv);
    // There is no command line to go by here, so the output is set up from what the parser could
    // still tell; a script that asked for JSON then gets its usage error as JSON too.
    if (!parsed.line && !parsed.error.empty()) {
        TOutput out(parsed.json_wanted, parsed.command);
        if (parsed.command == "adv" || parsed.command == "watch") out.SetJsonLines();  // as their output is
        const int code = out.Fail(TToolError(TExit::Usage, parsed.error));
        std::cerr << "Run 'pelorin --help' or 'pelorin <command> --help'.\n";
        return code;
    }
    // Neither a line nor an error: nothing is left to run, and the parser's exit code stands.
    if (!parsed.line) return parsed.exit_code;
    const TCommandLine& line = *parsed.line;
    CatchInterrupt();
    TOutput out(line.json, line.command);
    try {
        const auto library = TLibrary::Open(line.library, line.command == "demo");
        // Filled in before the command starts, so that the document of a failed command names the
        // library too.
        out.Doc()["library"] = library->Path().string();
        out.Doc()["virtual_radio"] = library->Api().IsVirtualRadio();
        if (line.command == "scan") return RunScan(line, *library, out);
        if (line.command == "adv") return RunAdv(line, *library, out);
        if (line.command == "explore") return RunExplore(line, *library, out);
        if (line.command == "read") return RunRead(line, *library, out);
        if (line.command == "write") return RunWrite(line, *library, out);
        if (line.command == "watch") return RunWatch(line, *library, out);
        if (line.command == "record") return RunRecord(line, *library, out);
        if (line.command == "shell") return RunShell(line, *library, out);
        if (line.command == "read-descriptor" || line.command == "write-descriptor")
            return RunDescriptor(line, *library, out);
        if (line.command == "demo") return RunDemo(line, *library, out);
        throw TToolError(TExit::Usage, "unknown command " + line.command);
    } catch (const TToolError& e) {
        // `out` lives outside the try block, so the document printed here keeps what was filled in
        // before the throw.
        return out.Fail(e);
    } catch (const std::exception& e) {
        // Any other standard exception is reported in the same form, under the general failure
        // code.
        return out.Fail(TToolError(TExit::Failed, e.what()));
    }
}
