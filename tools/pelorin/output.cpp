#include "output.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "format.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#define PELORIN_ISATTY _isatty
#define PELORIN_FILENO _fileno
#else
#include <sys/ioctl.h>
#include <unistd.h>
#define PELORIN_ISATTY isatty
#define PELORIN_FILENO fileno
#endif

namespace pelorin::tool {

namespace {

size_t TerminalWidth(FILE* stream) {
    if (!PELORIN_ISATTY(PELORIN_FILENO(stream))) return UnlimitedWidth;
    size_t columns = 0;
#if defined(_WIN32)
    CONSOLE_SCREEN_BUFFER_INFO info;
    const HANDLE h = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (GetConsoleScreenBufferInfo(h, &info)) columns = size_t(info.srWindow.Right - info.srWindow.Left + 1);
#else
    winsize size{};
    if (ioctl(PELORIN_FILENO(stream), TIOCGWINSZ, &size) == 0) columns = size.ws_col;
#endif
    // A terminal that tells nothing is taken as the common 80 columns; fewer
    // than 20 leave no room for anything, and are laid out as 20.
    if (columns == 0) columns = 80;
    return std::max<size_t>(columns, 20);
}

}  // namespace

size_t ScreenWidth() {
    static const size_t width = TerminalWidth(stdout);
    return width;
}

size_t ErrorWidth() {
    static const size_t width = TerminalWidth(stderr);
    return width;
}

TOutput::TOutput(bool json, std::string command)
    : FJson(json), FTerminal(!json && PELORIN_ISATTY(PELORIN_FILENO(stderr))) {
    FDoc["command"] = command.empty() ? nlohmann::json() : nlohmann::json(std::move(command));
    FDoc["ok"] = true;
}

void TOutput::Line(const std::string& text) {
    if (FJson) return;
    ClearProgress();
    // Device texts are made printable where they are shown; this is the net
    // under them (a line may hold line breaks of its own).
    std::cout << PrintableLines(text) << '\n' << std::flush;
}

void TOutput::JsonLine(const nlohmann::json& object) {
    if (FJson)
        std::cout << object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n'
                  << std::flush;
}

void TOutput::Progress(const std::string& text) {
    if (!FTerminal) return;
    // Never wider than the terminal: a wrapped progress line would leave a
    // new line at every update.
    std::cerr << '\r' << Cut(PrintableLines(text), ErrorWidth() - 1) << "\033[K" << std::flush;
    FProgressShown = true;
}

void TOutput::Note(const std::string& text) {
    if (!FTerminal) return;
    ClearProgress();
    std::cerr << "(" << text << ")\n" << std::flush;
}

void TOutput::ClearProgress() {
    if (!FProgressShown) return;
    std::cerr << "\r\033[K" << std::flush;
    FProgressShown = false;
}

int TOutput::Finish() {
    ClearProgress();
    if (FJson)
        std::cout << FDoc.dump(FJsonLines ? -1 : 2, ' ', false, nlohmann::json::error_handler_t::replace)
                  << '\n';
    std::cout << std::flush;
    return 0;
}

int TOutput::Fail(const TToolError& error) {
    ClearProgress();
    std::cout << std::flush;
    std::cerr << Wrap(PrintableLines(std::string("pelorin: ") + error.what()), ErrorWidth(), "  ") << '\n';
    FDoc["ok"] = false;
    FDoc["error"] = {{"code", static_cast<int>(error.Code())},
                     {"name", ExitName(error.Code())},
                     {"message", error.what()}};
    if (FJson)
        std::cout << FDoc.dump(FJsonLines ? -1 : 2, ' ', false, nlohmann::json::error_handler_t::replace)
                  << '\n';
    std::cout << std::flush;
    return static_cast<int>(error.Code());
}

}  // namespace pelorin::tool
