// Where the tool's output goes: text lines for a person, or one JSON document
// for a script, and a progress line that only a terminal sees.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "tool_error.h"

namespace pelorin::tool {

// The columns of the terminal that stdout is, which the text is cut and laid
// out to fit; when stdout is not a terminal, a width nothing reaches, so that
// nothing is cut or wrapped. Found once, at the first call.
size_t ScreenWidth();
// The same for stderr: its messages are wrapped only on a terminal.
size_t ErrorWidth();
// What ScreenWidth gives when stdout is not a terminal.
constexpr size_t UnlimitedWidth = size_t(1) << 20;

class TOutput {
   public:
    TOutput(bool json, std::string command);

    bool Json() const { return FJson; }

    // A line of text for a person (dropped in JSON mode).
    void Line(const std::string& text = {});
    // The JSON document (filled in both modes; printed only in JSON mode).
    nlohmann::json& Doc() { return FDoc; }

    // JSON lines instead of one document: each JsonLine is printed at once,
    // compact, on a line of its own, and Finish and Fail print the document
    // as one more line.
    void SetJsonLines() { FJsonLines = true; }
    void JsonLine(const nlohmann::json& object);

    // Replaces the progress line, when stderr is a terminal and not in JSON mode.
    void Progress(const std::string& text);
    void ClearProgress();
    // A hint for a person at a terminal ("Ctrl-C stops"), on stderr, shown
    // only where the progress line is.
    void Note(const std::string& text);

    // Prints the document (JSON mode) and returns the exit code.
    int Finish();
    // Reports a failure: the message on stderr, and the document with "ok":
    // false and the error; returns its exit code.
    int Fail(const TToolError& error);

   private:
    bool FJson;
    bool FTerminal;
    bool FProgressShown = false;
    bool FJsonLines = false;
    nlohmann::json FDoc;
};

}  // namespace pelorin::tool
