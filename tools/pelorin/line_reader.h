// The lines a person types into pelorin shell: with line editing, history
// and completion on a terminal (libedit, where the build has it), plain lines
// otherwise. Text the session prints between lines (a notification) goes
// above the line being typed, which stays as it was.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::tool {

class TLineReader {
   public:
    // The words that may complete the one being typed, given the line before it.
    using TCompleter = std::function<std::vector<std::string>(const std::string& before)>;

    static std::unique_ptr<TLineReader> Open(const std::string& prompt, TCompleter completer);
    virtual ~TLineReader() = default;

    // Waits up to `wait` for a line: the line, or nothing when none was
    // finished in time. Sets `ended` at the end of the input (Ctrl-D).
    virtual std::optional<std::string> Poll(std::chrono::milliseconds wait, bool& ended) = 0;
    // Prints `text` (lines) above the line being typed.
    virtual void PrintAbove(const std::string& text) = 0;
    // True when lines are edited on a terminal (with history and completion).
    virtual bool Editing() const = 0;
};

}  // namespace pelorin::tool
