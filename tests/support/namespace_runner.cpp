/*
 * Turns a NamespaceSetup and a program's arguments into one quoted shell command for the namespace
 * script, and runs it either for a test or as a probe of what the machine permits.
 */
#include "namespace_runner.h"

#include "command_runner.h"

namespace {

std::string script_command(const NamespaceSetup& setup, const std::vector<std::string>& argv)
{
    std::string command = "/bin/sh " + shell_quote(NAMESPACE_RUN_SCRIPT);
    for (const auto& [source, target] : setup.binds)
        command += " --bind " + shell_quote(source) + " " + shell_quote(target);
    for (const std::string& path : setup.absent)
        command += " --absent " + shell_quote(path);
    for (const auto& [target, path] : setup.links)
        command += " --link " + shell_quote(target) + " " + shell_quote(path);
    for (const std::string& path : setup.nodev)
        command += " --nodev " + shell_quote(path);
    if (!setup.user.empty())
        command += " --user " + shell_quote(setup.user);
    // Ends the script's own options, so that a program argument such as --user is not taken for
    // one of them.
    command += " --";
    for (const std::string& word : argv)
        command += " " + shell_quote(word);
    return command;
}

} // namespace

bool namespaces_available(std::string& why)
{
    NamespaceSetup probe;
    // Naming a user makes the probe cover user switching as well as the mount namespace.
    probe.user = "65534:65534";
    why.clear();
    // Standard error is captured here because it becomes the reason in why.
    std::string command = script_command(probe, {"true"}) + " 2>&1";
    if (run_command(command.c_str(), why, "Cannot open pipe") == 0)
        return true;
    why = "private mount namespaces or user switching are not permitted here: " + why;
    return false;
}

int run_in_namespace(const NamespaceSetup& setup, const std::vector<std::string>& argv, std::string& output)
{
    return run_command(script_command(setup, argv).c_str(), output, "Cannot open pipe");
}
