// Lines on POSIX systems: libedit's readline interface fed one character at
// a time (so that the session can print between keys), or plain lines read
// as they come when stdin is no terminal or the build lacks libedit.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <utility>

#include "line_reader.h"

#if defined(PELORIN_TOOL_LIBEDIT)
#include <editline/readline.h>
#endif

namespace pelorin::tool {

namespace {

// True when stdin has something to read within `wait`.
bool Readable(std::chrono::milliseconds wait) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    return ::poll(&p, 1, int(wait.count())) > 0;
}

class TPlainReader : public TLineReader {
   public:
    std::optional<std::string> Poll(std::chrono::milliseconds wait, bool& ended) override {
        for (;;) {
            if (const size_t end = FPending.find('\n'); end != std::string::npos) {
                std::string line = FPending.substr(0, end);
                FPending.erase(0, end + 1);
                return line;
            }
            if (FEnded) {
                ended = true;
                if (FPending.empty()) return std::nullopt;
                return std::exchange(FPending, {});
            }
            if (!Readable(wait)) return std::nullopt;
            char buffer[512];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0)
                FEnded = true;
            else
                FPending.append(buffer, size_t(n));
            wait = std::chrono::milliseconds(0);
        }
    }
    void PrintAbove(const std::string& text) override { std::cout << text << '\n' << std::flush; }
    bool Editing() const override { return false; }

   private:
    std::string FPending;
    bool FEnded = false;
};

#if defined(PELORIN_TOOL_LIBEDIT)

// libedit keeps its state in globals: one reader at a time.
class TEditReader;
TEditReader* GReader = nullptr;

class TEditReader : public TLineReader {
   public:
    TEditReader(const std::string& prompt, TCompleter completer)
        : FPrompt(prompt), FCompleter(std::move(completer)) {
        GReader = this;
        rl_attempted_completion_function = &TEditReader::Complete;
        rl_callback_handler_install(FPrompt.c_str(), &TEditReader::OnLine);
        // Ctrl-D on an empty line ends the input, as in a shell.
        rl_bind_key(4, &TEditReader::OnEndKey);
    }
    ~TEditReader() override {
        rl_callback_handler_remove();
        GReader = nullptr;
    }

    std::optional<std::string> Poll(std::chrono::milliseconds wait, bool& ended) override {
        FLine.reset();
        if (FBetweenLines) {
            // A fresh, empty line under what the last one printed (libedit
            // would otherwise keep the last line until the next key).
            FBetweenLines = false;
            rl_callback_handler_remove();
            rl_callback_handler_install(FPrompt.c_str(), &TEditReader::OnLine);
        }
        while (!FLine && !FEnded && Readable(wait)) {
            rl_callback_read_char();
            wait = std::chrono::milliseconds(0);
        }
        ended = FEnded;
        return std::exchange(FLine, std::nullopt);
    }

    void PrintAbove(const std::string& text) override {
        // Off the line being typed, the text, then the prompt and the line
        // again; while a command runs, only the text.
        std::fputs("\r\033[K", stdout);
        std::fputs(text.c_str(), stdout);
        std::fputs("\n", stdout);
        std::fflush(stdout);
        if (!FBetweenLines) rl_forced_update_display();
    }
    bool Editing() const override { return true; }

   private:
    static void OnLine(char* line) {
        if (!line) {
            GReader->FEnded = true;
            return;
        }
        if (*line) add_history(line);
        GReader->FLine = line;
        std::free(line);
        GReader->FBetweenLines = true;
    }

    static int OnEndKey(int, int) {
        if (rl_end == 0) {
            GReader->FEnded = true;
            std::fputs("\n", stdout);
        }
        return 0;
    }

    static char* NextMatch(const char* text, int state) {
        static size_t at = 0;
        if (state == 0) at = 0;
        auto& words = GReader->FMatches;
        while (at < words.size()) {
            const std::string& w = words[at++];
            if (w.compare(0, std::strlen(text), text) == 0) return strdup(w.c_str());
        }
        return nullptr;
    }

    static char** Complete(const char* text, int start, int) {
        GReader->FMatches = GReader->FCompleter(std::string(rl_line_buffer, size_t(start)));
        rl_attempted_completion_over = 1;  // no file names
        return rl_completion_matches(text, &TEditReader::NextMatch);
    }

    std::string FPrompt;
    TCompleter FCompleter;
    std::vector<std::string> FMatches;
    std::optional<std::string> FLine;
    bool FEnded = false;
    bool FBetweenLines = false;  // a line was taken, and its command runs
};

#endif

}  // namespace

std::unique_ptr<TLineReader> TLineReader::Open(const std::string& prompt, TCompleter completer) {
#if defined(PELORIN_TOOL_LIBEDIT)
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO))
        return std::make_unique<TEditReader>(prompt, std::move(completer));
#endif
    (void)prompt;
    (void)completer;
    return std::make_unique<TPlainReader>();
}

}  // namespace pelorin::tool
