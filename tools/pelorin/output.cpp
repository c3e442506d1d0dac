#include "output.h"

#include <cstdio>
#include <iostream>

#include "format.h"

#if defined(_WIN32)
#include <io.h>
#define PELORIN_ISATTY _isatty
#define PELORIN_FILENO _fileno
#else
#include <unistd.h>
#define PELORIN_ISATTY isatty
#define PELORIN_FILENO fileno
#endif

namespace pelorin::tool {

TOutput::TOutput(bool json, std::string command)
    : FJson(json), FTerminal(!json && PELORIN_ISATTY(PELORIN_FILENO(stderr))) {
    FDoc["command"] = std::move(command);
    FDoc["ok"] = true;
}

void TOutput::Line(const std::string& text) {
    if (FJson) return;
    ClearProgress();
    std::cout << text << '\n' << std::flush;
}

void TOutput::JsonLine(const nlohmann::json& object) {
    if (FJson)
        std::cout << object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n'
                  << std::flush;
}

void TOutput::Progress(const std::string& text) {
    if (!FTerminal) return;
    std::cerr << '\r' << text << "\033[K" << std::flush;
    FProgressShown = true;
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
    std::cerr << Wrap(std::string("pelorin: ") + error.what(), 80, "  ") << '\n';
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
