// checkhost: loads check modules, runs their checks, shows their findings.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "check_order.h"
#include "default_layout.h"
#include "host_config.h"
#include "module_loader.h"
#include "options.h"
#include "render.h"

namespace {

constexpr int kUsageError = 4;
constexpr const char* kCompatDbName = "compatibility_map.db";

void note(const std::string& text) { std::fprintf(stderr, "checkhost: %s\n", text.c_str()); }

int usage_error(const std::string& text)
{
    note(text);
    std::fputs("Try 'checkhost --help'.\n", stderr);
    return kUsageError;
}

void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

bool use_color(ColorMode mode)
{
    if (mode != ColorMode::Auto)
        return mode == ColorMode::Always;
    const char* noColor = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    return isatty(STDOUT_FILENO) && (noColor == nullptr || *noColor == '\0') &&
           (term == nullptr || std::strcmp(term, "dumb") != 0);
}

// The folder the checks work in: the product check opens the compatibility
// database there by its fixed name. False with the reason for a bad --compat-db.
bool working_directory(const std::string& given, const std::string& installed, std::string& folder,
                       std::string& error)
{
    namespace fs = std::filesystem;
    std::error_code ignored;
    if (given.empty()) {
        fs::path beside = fs::path(installed).parent_path();
        folder = !beside.empty() && fs::is_directory(beside, ignored) ? beside.string() : "";
        return true;
    }
    if (fs::is_directory(given, ignored)) {
        folder = given;
        return true;
    }
    if (!fs::exists(given, ignored)) {
        error = "--compat-db: there is no " + given;
        return false;
    }
    if (fs::path(given).filename() != kCompatDbName) {
        error = std::string("--compat-db: the product check opens ") + kCompatDbName +
                " in its working directory; name that file or its folder, not " + given;
        return false;
    }
    fs::path parent = fs::path(given).parent_path();
    folder = parent.empty() ? "." : parent.string();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    std::string error;
    if (!parse_options(argc, argv, options, error))
        return usage_error(error);
    if (options.help) {
        print(usage_text());
        return 0;
    }
    if (options.version) {
        print(std::string("checkhost ") + CHECKHOST_VERSION + " (check module interface 0.1)\n");
        return 0;
    }

    DefaultLayout layout = default_layout();
    RunSettings settings;
    settings.timeoutSeconds = options.timeoutSeconds;
    // The JSON line is made from the documents' texts; only the tree form reads parsed documents.
    settings.parseDocument = !options.json;
    if (!working_directory(options.compatDb, layout.compatDb, settings.workingDirectory, error))
        return usage_error(error);

    const std::vector<std::string>& paths = options.modules.empty() ? layout.modules : options.modules;
    LoadedModules modules;
    for (const std::string& path : paths)
        if (!load_module(path, options.timeoutSeconds, modules, error))
            note("module " + path + " not loaded: " + error);
    if (modules.checks.empty()) {
        note("no check module could be loaded");
        return kUsageError;
    }
    if (options.list) {
        print(render_list(modules.checks));
        return 0;
    }

    const Check* target = nullptr;
    if (!options.check.empty()) {
        auto found = std::find_if(modules.checks.begin(), modules.checks.end(),
                                  [&](const Check& check) { return check.name == options.check; });
        if (found == modules.checks.end())
            return usage_error("no loaded module has a check named " + options.check);
        target = &*found;
    }

    std::vector<CheckResult> results = run_in_order(modules.checks, target, settings, note);
    int worst = 0;
    for (const CheckResult& result : results)
        worst = std::max(worst, result.status);
    print(options.json ? render_json(results)
                       : render_tree(results, TreeStyle{use_color(options.color), options.verbosity}));
    std::fflush(stdout);
    return worst;
}
