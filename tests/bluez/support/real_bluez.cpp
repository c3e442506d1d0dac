/*
 * Drives real BlueZ from the tests by starting programs of the machine and reading what they
 * print. Run starts a program and gathers its output and exit status; Ctl uses it for the
 * peripheral's control program and throws on failure, and Property uses it for dbus-send. The
 * control program and the peripheral's address and name come from the environment, read anew at
 * each call.
 */
#include "support/real_bluez.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace pelorin::test {

namespace {

// An unset variable reads as "", since a std::string must not be built from null.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

bool RealBluez() {
    return !Env("RB_CTL").empty() && !Env("RB_PERIPHERAL").empty();
}

namespace real {

std::string Address() {
    return Env("RB_PERIPHERAL");
}

std::string Identifier() {
    std::string out;
    for (const char c : Address())
        if (c != ':') out.push_back(c);
    return out;
}

std::string Name() {
    return Env("RB_NAME");
}

std::string Property(const std::string& path, const std::string& interface, const std::string& name) {
    std::string shown;
    Run({"dbus-send", "--system", "--print-reply", "--dest=org.bluez", path,
         "org.freedesktop.DBus.Properties.Get", "string:" + interface, "string:" + name},
        &shown);
    return shown;
}

// BlueZ names a device's object after its address, with underscores: 00:AA:01:01:00:01 gives
// /org/bluez/hci0/dev_00_AA_01_01_00_01. When dbus-send fails, its message lacks "boolean true"
// and the link counts as down.
bool Linked() {
    std::string path = RealAdapter + "/dev_" + Address();
    for (auto& c : path)
        if (c == ':') c = '_';
    return Property(path, "org.bluez.Device1", "Connected").find("boolean true") != std::string::npos;
}

int Run(const std::vector<std::string>& argv, std::string* output) {
    // Close-on-exec: a daemon the program starts in the background must not
    // hold the pipe open after the program ended.
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Without this close the read below would never see end of file. The output is read to its end
    // before waitpid, since a program facing a full pipe would block and never exit.
    close(pipe_fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    close(pipe_fds[0]);
    if (spawned != 0) throw std::runtime_error("cannot start " + argv.front());
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (output != nullptr) *output = text;
    // A program ended by a signal gives 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string Ctl(const std::vector<std::string>& words) {
    std::vector<std::string> argv{Env("RB_CTL")};
    argv.insert(argv.end(), words.begin(), words.end());
    std::string output;
    if (Run(argv, &output) != 0) {
        std::string command;
        for (const auto& w : words) command += " " + w;
        throw std::runtime_error("peripheral-ctl" + command + ": " + output);
    }
    return output;
}

}  // namespace real
}  // namespace pelorin::test
