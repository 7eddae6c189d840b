#include "running/module_loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <json-c/json.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "running/child_wait.h"

namespace {

constexpr const char* kApiVersion = "0.1";
constexpr size_t kFieldSize = sizeof(check_descriptor::name);
// A module describes a handful of checks; a list without its end is broken.
constexpr size_t kMaxChecksPerModule = 1000;
// How often to look for the trial load's end where the kernel cannot say it.
constexpr std::chrono::milliseconds kFallbackInterval{5};

// A text field need not hold its NUL: never read past its 500 bytes.
std::string field_text(const char (&field)[kFieldSize]) { return std::string(field, strnlen(field, kFieldSize)); }

bool read_required_groups(const std::string& requiredData, std::vector<std::string>& groups)
{
    json_object* data = json_tokener_parse(requiredData.c_str());
    bool isObject = json_object_is_type(data, json_type_object);
    if (isObject) {
        json_object_object_foreach(data, name, value)
        {
            (void)value;
            groups.push_back(name);
        }
    }
    json_object_put(data);
    return isObject;
}

bool read_check(const check_descriptor& descriptor, const std::string& path, Check& check, std::string& error)
{
    check.name = field_text(descriptor.name);
    check.type = field_text(descriptor.type);
    check.tags = field_text(descriptor.tags);
    check.description = field_text(descriptor.description);
    check.requiredData = field_text(descriptor.required_data);
    check.rights = field_text(descriptor.rights);
    check.number = descriptor.number;
    check.version = field_text(descriptor.version);
    check.entry = descriptor.entry;
    check.modulePath = path;
    if (check.name.empty()) {
        error = "a check has no name";
        return false;
    }
    if (check.entry == nullptr) {
        error = "the check " + check.name + " has no entry function";
        return false;
    }
    if (!read_required_groups(check.requiredData, check.requiredGroups)) {
        error = "the required data of the check " + check.name + " is not a JSON object: " + check.requiredData;
        return false;
    }
    return true;
}

template <typename Function>
bool find_function(void* handle, const char* name, Function& function, std::string& error)
{
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (function == nullptr)
        error = std::string("it does not export ") + name + " (not a check module)";
    return function != nullptr;
}

bool read_checks(void* handle, const std::string& path, const std::vector<Check>& known,
                 std::vector<Check>& checks, std::string& error)
{
    char* (*get_api_version)() = nullptr;
    check_descriptor** (*get_check_list)() = nullptr;
    if (!find_function(handle, "get_api_version", get_api_version, error) ||
        !find_function(handle, "get_check_list", get_check_list, error))
        return false;

    const char* version = get_api_version();
    std::string versionText = version ? std::string(version, strnlen(version, kApiVersionSize)) : "";
    if (versionText != kApiVersion) {
        error = "it speaks interface version \"" + versionText + "\", checkhost speaks \"" + kApiVersion + "\"";
        return false;
    }

    // Optional: a module may offer to start its checks ahead of their input.
    auto prepare = reinterpret_cast<check_prepare_function>(dlsym(handle, "prepare_check"));
    check_descriptor** list = get_check_list();
    for (size_t i = 0; list != nullptr && list[i] != nullptr; ++i) {
        if (i == kMaxChecksPerModule) {
            error = "its check list does not end";
            return false;
        }
        Check check;
        if (!read_check(*list[i], path, check, error))
            return false;
        check.prepare = prepare;
        for (const std::vector<Check>* others : {&known, static_cast<const std::vector<Check>*>(&checks)})
            for (const Check& other : *others)
                if (other.name == check.name) {
                    error = "its check " + check.name + " is already loaded from " + other.modulePath;
                    return false;
                }
        checks.push_back(check);
    }
    if (checks.empty()) {
        error = "its check list is empty";
        return false;
    }
    return true;
}

// Loading runs the module's own code (its initialisers, get_api_version,
// get_check_list). It is tried in a child first, so that a module that
// crashes, ends the process or hangs while loading is refused instead of
// taking checkhost and the other modules down with it.
bool loads_in_child(const std::string& file, const std::string& path, int timeoutSeconds, const RunDeadline& run,
                    std::string& error)
{
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0)
        return true; // no trial possible: load as a host without one would
    if (child == 0) {
        setpgid(0, 0);
        // The trial is silent: what the module says while loading is said
        // once, by the real load below.
        int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (devNull >= 0) {
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
        }
        if (void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            std::vector<Check> checks;
            std::string ignored;
            read_checks(handle, path, {}, checks, ignored);
        }
        _exit(0);
    }
    setpgid(child, child);
    const auto own = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    const auto deadline = run.cap(own);
    const ChildWait wait(child, kFallbackInterval);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) != child) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(-child, SIGKILL);
            waitpid(child, &status, 0);
            error = "it did not finish loading within " +
                    (run.stops(own) ? run.text() : std::to_string(timeoutSeconds) + " s");
            return false;
        }
        wait.until({}, deadline);
    }
    kill(-child, SIGKILL); // anything it started while loading
    if (WIFSIGNALED(status)) {
        const char* abbreviation = sigabbrev_np(WTERMSIG(status));
        error = "it crashed while loading: signal " + std::to_string(WTERMSIG(status)) +
                (abbreviation ? std::string(" (SIG") + abbreviation + ")" : "");
        return false;
    }
    if (WEXITSTATUS(status) != 0) {
        error = "it ended the process while loading, with status " + std::to_string(WEXITSTATUS(status));
        return false;
    }
    return true;
}

// While a module loads, what its initialisers print goes to standard error:
// standard output carries the report alone.
class OutputAside {
public:
    OutputAside() : saved_(dup(STDOUT_FILENO))
    {
        std::fflush(stdout);
        if (saved_ >= 0)
            dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    ~OutputAside()
    {
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }
    OutputAside(const OutputAside&) = delete;
    OutputAside& operator=(const OutputAside&) = delete;

private:
    int saved_;
};

} // namespace

void ModuleCloser::operator()(void* handle) const { dlclose(handle); }

bool load_module(const std::string& path, int timeoutSeconds, LoadedModules& modules, std::string& error,
                 const RunDeadline& run)
{
    // A bare file name is a file here, not a name for the library search.
    std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    if (access(file.c_str(), F_OK) != 0) {
        error = "there is no such file";
        return false;
    }
    if (!loads_in_child(file, path, timeoutSeconds, run, error))
        return false;
    OutputAside aside;
    dlerror();
    ModuleHandle handle(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!handle) {
        const char* reason = dlerror();
        error = reason ? reason : "it cannot be opened";
        return false;
    }
    std::vector<Check> checks;
    if (!read_checks(handle.get(), path, modules.checks, checks, error))
        return false;
    modules.checks.insert(modules.checks.end(), checks.begin(), checks.end());
    modules.handles.push_back(std::move(handle));
    return true;
}
