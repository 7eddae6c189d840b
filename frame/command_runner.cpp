#include "command_runner.h"

#include <sys/wait.h>

#include <cstdio>

int run_command(const char* command, std::string& output, const char* pipeFailureText)
{
    FILE* pipe = popen(command, "r");
    if (pipe == nullptr) {
        output = pipeFailureText;
        return 1;
    }
    char buffer[256];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);

    int status = pclose(pipe);
    if (status == -1)
        return 0;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A command killed by a signal did not succeed; say so as a shell does.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 0;
}

std::string shell_quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += "'";
    return quoted;
}
