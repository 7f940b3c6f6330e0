// Runs a program of the build as its own process through the shell and
// collects what it prints. Build trees may lie in paths with white space or
// quotes, so the program's path is always quoted for the shell.
#ifndef QLX_TESTS_COMMON_COMMAND_H
#define QLX_TESTS_COMMON_COMMAND_H

#include <string>

namespace qlx::test {

// The text in single quotes for the shell.
std::string ShellQuoted(const std::string &text);

struct CommandRun {
    int exit_code;    // -1 when the program did not exit normally
    std::string out;  // standard output and standard error
};

// Runs `program` with `args` (already in shell syntax) and waits for it.
CommandRun RunCommand(const std::string &program, const std::string &args);

// The same as a user whom a file of mode 0000 keeps out: the caller itself,
// or, when that is root (who reads every file), the user nobody (65534)
// through setpriv. The files and directories the program needs must be
// readable by others then. False in *ran when there is no such way (no
// setpriv, or a build tree that nobody cannot reach).
CommandRun RunCommandDenied(const std::string &program, const std::string &args, bool *ran);

}  // namespace qlx::test

#endif  // QLX_TESTS_COMMON_COMMAND_H
