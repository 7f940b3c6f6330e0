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

}  // namespace qlx::test

#endif  // QLX_TESTS_COMMON_COMMAND_H
