// Lines on Windows: plain lines from the console, which edits them and keeps
// their history itself (F7, arrow keys); what the session prints between
// lines shows when the next line is read.
#include <iostream>

#include "line_reader.h"

namespace pelorin::tool {

namespace {

class TConsoleReader : public TLineReader {
   public:
    explicit TConsoleReader(std::string prompt) : FPrompt(std::move(prompt)) {}

    std::optional<std::string> Poll(std::chrono::milliseconds, bool& ended) override {
        std::cout << FPrompt << std::flush;
        std::string line;
        if (!std::getline(std::cin, line)) {
            ended = true;
            return std::nullopt;
        }
        return line;
    }
    void PrintAbove(const std::string& text) override { std::cout << text << '\n' << std::flush; }
    bool Editing() const override { return false; }

   private:
    std::string FPrompt;
};

}  // namespace

std::unique_ptr<TLineReader> TLineReader::Open(const std::string& prompt, TCompleter) {
    return std::make_unique<TConsoleReader>(prompt);
}

}  // namespace pelorin::tool
