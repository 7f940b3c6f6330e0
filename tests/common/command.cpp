#include "common/command.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace qlx::test {

std::string ShellQuoted(const std::string &text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

CommandRun RunCommand(const std::string &program, const std::string &args) {
    std::string cmd = ShellQuoted(program) + " " + args + " 2>&1";
    CommandRun r{-1, ""};
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int status = pclose(p);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

CommandRun RunCommandDenied(const std::string &program, const std::string &args, bool *ran) {
    *ran = true;
    if (geteuid() != 0) return RunCommand(program, args);
    static const char kSetpriv[] = "/usr/bin/setpriv";
    static const std::string kAsNobody = "--reuid=65534 --regid=65534 --clear-groups ";
    // The program must be reachable for nobody: a build tree below a
    // directory of mode 0700 is not.
    if (access(kSetpriv, X_OK) != 0 ||
        RunCommand(kSetpriv, kAsNobody + "test -x " + ShellQuoted(program)).exit_code != 0) {
        *ran = false;
        return CommandRun{-1, ""};
    }
    return RunCommand(kSetpriv, kAsNobody + ShellQuoted(program) + " " + args);
}

}  // namespace qlx::test
