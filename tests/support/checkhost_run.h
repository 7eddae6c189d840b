#pragma once
// Running checkhost (or any program) from a test: its exit status, standard
// output and standard error, with the environment changed as asked.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <json-c/json.h>

#include <algorithm>
#include <filesystem>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

extern char** environ;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string read_file(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The names in a folder, sorted.
inline std::vector<std::string> folder_entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Starts the program with its standard output and error into those files;
// in a process group of its own (led by it) with ownGroup. -1 when it could
// not be started.
inline pid_t start_program(const std::vector<std::string>& argv, std::vector<std::string> extraEnv,
                    const std::string& outPath, const std::string& errPath, bool ownGroup = false)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    const char* asan = getenv("ASAN_OPTIONS");
    extraEnv.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":handle_segv=0");
    std::vector<std::string> env;
    auto replaced = [&](const std::string& entry) {
        for (const std::string& extra : extraEnv)
            if (entry.rfind(extra.substr(0, extra.find('=')) + "=", 0) == 0)
                return true;
        return false;
    };
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (!replaced(*entry))
            env.push_back(*entry);
    for (const std::string& extra : extraEnv)
        if (extra.find('=') != std::string::npos)
            env.push_back(extra);
    std::vector<char*> args, envp;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Whatever the test's own caller ignores, the program starts as a shell starts it.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGDEF;
    if (ownGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data()) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs a program with its standard output into stdoutPath (a fresh file
// when empty); extraEnv entries NAME=VALUE replace NAME, a bare NAME removes
// it. Sanitizer builds leave SIGSEGV alone, so that a crash stays a crash.
inline Outcome run_program(const std::vector<std::string>& argv, std::vector<std::string> extraEnv = {},
                    const std::string& stdoutPath = "")
{
    TempDir dir;
    const std::string outPath = stdoutPath.empty() ? dir.path + "/out" : stdoutPath, errPath = dir.path + "/err";
    Outcome run;
    if (pid_t pid = start_program(argv, std::move(extraEnv), outPath, errPath); pid > 0)
        waitpid(pid, &run.status, 0);
    run.status = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : 128 + WTERMSIG(run.status);
    if (stdoutPath.empty())
        run.out = read_file(outPath);
    run.err = read_file(errPath);
    return run;
}

inline Outcome checkhost(std::vector<std::string> args, const std::vector<std::string>& extraEnv = {},
                  const std::string& stdoutPath = "")
{
    args.insert(args.begin(), CHECKHOST);
    return run_program(args, extraEnv, stdoutPath);
}

// The text at a path of member names (array elements by their index), or
// "<missing>".
inline std::string text_at(json_object* root, const std::vector<std::string>& path)
{
    json_object* at = root;
    for (const std::string& name : path) {
        if (json_object_is_type(at, json_type_array)) {
            at = json_object_array_get_idx(at, std::stoul(name));
            if (at == nullptr)
                return "<missing>";
        } else if (!json_object_object_get_ex(at, name.c_str(), &at)) {
            return "<missing>";
        }
    }
    return json_object_get_string(at);
}

