// A small check module for checkhost's tests; tests/host.cmake builds it once
// per FAKE_KIND_* macro, each a check with its own behaviour.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "JsonNode.h"
#include "check_document.h"
#include "check_module.h"
#include "fake_documents.h"

enum class Behaviour { Produce, Echo, Crash, Hang, LeaveHelper, Misbehave, FromFile };

#if defined(FAKE_KIND_producer)
#define FAKE_NAME "fake_gpu_check"
#define FAKE_REQUIRED "{}"
#define FAKE_BEHAVIOUR Behaviour::Produce
#elif defined(FAKE_KIND_echo)
#define FAKE_NAME "echo_input_check"
#define FAKE_REQUIRED "{\"GPU\":{}}"
#define FAKE_BEHAVIOUR Behaviour::Echo
#elif defined(FAKE_KIND_prepared)
// Echoes its input too, and offers to prepare ahead of it.
#define FAKE_NAME "prepared_check"
#define FAKE_REQUIRED "{\"GPU\":{}}"
#define FAKE_BEHAVIOUR Behaviour::Echo
#elif defined(FAKE_KIND_missing_group)
#define FAKE_NAME "missing_group_check"
#define FAKE_REQUIRED "{\"NOWHERE\":{}}"
#define FAKE_BEHAVIOUR Behaviour::Echo
#elif defined(FAKE_KIND_crash)
#define FAKE_NAME "crash_check"
#define FAKE_REQUIRED "{}"
#define FAKE_BEHAVIOUR Behaviour::Crash
#elif defined(FAKE_KIND_hang)
#define FAKE_NAME "hang_check"
#define FAKE_REQUIRED "{}"
#define FAKE_BEHAVIOUR Behaviour::Hang
#elif defined(FAKE_KIND_stray)
#define FAKE_NAME "stray_check"
#define FAKE_REQUIRED "{}"
#define FAKE_BEHAVIOUR Behaviour::LeaveHelper
#elif defined(FAKE_KIND_not_a_number)
#define FAKE_NAME "not_a_number_check"
#define FAKE_REQUIRED "{}"
#define FAKE_BEHAVIOUR Behaviour::Produce
#define FAKE_DOCUMENT "{\"Value\":{\"NAN\":{\"RetVal\":\"INFO\",\"Value\":[1.5,-Infinity,NaN]}}}"
#elif defined(FAKE_KIND_control)
// Escape sequences in every text a person sees: ESC [ (CSI), ESC ] (OSC)
// ended by BEL, CSI as the C1 control U+009B, DEL.
#define FAKE_NAME "control_check"
#define FAKE_REQUIRED "{}"
#define FAKE_BEHAVIOUR Behaviour::Produce
#define FAKE_DESCRIPTION "Clears \033[2J the screen, \033]0;retitled\007 and \xc2\x9b" "31m red, \xe0\x82\x9b" "5m overlong."
#define FAKE_VERSION "1.0\033[5m"
#define FAKE_DOCUMENT                                                                                   \
    "{\"Value\":{\"GPU\":{\"RetVal\":\"INFO\",\"Value\":{"                                               \
    "\"Device \\u001b[31mname\":{\"RetVal\":\"INFO\",\"Value\":\"Card \\u001b]8;;http://x\\u0007link\\u009b1m\"},"  \
    "\"Title\":{\"RetVal\":\"FAIL\",\"Message\":\"bad \\u009b2J\\u007f\\u0085end\\n\",\"Value\":\"x\"}}}}}"
#elif defined(FAKE_KIND_misbehaving)
#define FAKE_NAME "misbehaving_check"
#define FAKE_REQUIRED "{}"
#define FAKE_BEHAVIOUR Behaviour::Misbehave
#elif defined(FAKE_KIND_file)
// Returns the text of the file FAKE_DOCUMENT_FILE names, as large as it is
// (the benchmarks' documents).
#define FAKE_NAME "file_check"
#define FAKE_REQUIRED "{}"
#define FAKE_BEHAVIOUR Behaviour::FromFile
#elif defined(FAKE_KIND_crash_on_load)
#define FAKE_NAME "crash_on_load_check"
#define FAKE_REQUIRED "{}"
#define FAKE_BEHAVIOUR Behaviour::Produce
#elif defined(FAKE_KIND_loud_load)
#define FAKE_NAME "loud_load_check"
#define FAKE_REQUIRED "{}"
#define FAKE_BEHAVIOUR Behaviour::Produce
#elif defined(FAKE_KIND_old_api)
#define FAKE_NAME "old_api_check"
#define FAKE_REQUIRED "{}"
#define FAKE_BEHAVIOUR Behaviour::Produce
#else
#error "build with one FAKE_KIND_* macro"
#endif
#ifndef FAKE_DOCUMENT
#define FAKE_DOCUMENT FAKE_GPU_DOCUMENT
#endif
#ifndef FAKE_DESCRIPTION
#define FAKE_DESCRIPTION "A check for checkhost's tests."
#endif
#ifndef FAKE_VERSION
#define FAKE_VERSION "1.0"
#endif

CHECK_EXPORT char* fake_check(const char* input);

extern "C" {
CHECK_VISIBLE check_descriptor fake_check_struct = {
    FAKE_NAME, "GetData", "default,test", FAKE_DESCRIPTION, FAKE_REQUIRED, "user", 10, FAKE_VERSION,
    fake_check,
};
}

static check_descriptor* checkers[] = {&fake_check_struct, nullptr};

#if defined(FAKE_KIND_loud_load)
// A vendor library that greets the world as soon as it is loaded.
__attribute__((constructor)) static void greet() { std::puts("loud module loaded"); }
#endif

CHECK_EXPORT check_descriptor** get_check_list()
{
#if defined(FAKE_KIND_crash_on_load)
    raise(SIGSEGV); // a vendor module broken before any check runs
#endif
    return checkers;
}

CHECK_EXPORT char* get_api_version()
{
#if defined(FAKE_KIND_old_api)
    static char old[] = "0.0";
    return old;
#else
    static char buffer[kApiVersionSize];
    return write_api_version(buffer);
#endif
}

namespace {

#if defined(FAKE_KIND_prepared)
bool preparedAhead = false;
#endif

// The input exactly as received, and where the check ran. It also chatters
// on standard output, as vendor libraries do, and runs a command that
// complains on standard error.
char* echo_input(const char* input)
{
    std::puts("echo check chatter");
    std::fflush(stdout);
    if (std::system("echo 'find: a complaint' >&2") != 0)
        std::puts("the command failed");
    char folder[PATH_MAX] = "";
    if (getcwd(folder, sizeof folder) == nullptr)
        folder[0] = '\0';
    CheckDocument document("ECHO");
    JsonNode::AddJsonNode(document.Group(), "Input", "INFO", std::string(input ? input : "(null)"));
    JsonNode::AddJsonNode(document.Group(), "Working directory", "INFO", std::string(folder));
#if defined(FAKE_KIND_prepared)
    JsonNode::AddJsonNode(document.Group(), "Prepared ahead", "INFO", std::string(preparedAhead ? "yes" : "no"));
#endif
    return copy_document(document.Text());
}

// What a driver stuck in a call does, here with a helper process that
// holds every descriptor the check had.
[[noreturn]] void hang()
{
    fork();
    for (;;)
        pause();
}

std::string descriptors_document()
{
    std::string targets;
    if (DIR* folder = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(folder)) {
            const int fd = std::atoi(entry->d_name);
            if (entry->d_name[0] == '.' || fd <= STDERR_FILENO || fd == dirfd(folder))
                continue;
            char target[PATH_MAX] = "";
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            if (readlink(link.c_str(), target, sizeof target - 1) < 0)
                std::strcpy(target, "?");
            targets += std::string(target) + "\n";
        }
        closedir(folder);
    }
    CheckDocument document("GPU");
    JsonNode::AddJsonNode(document.Group(), "Descriptors", "INFO", targets);
    return document.Text();
}

// Written straight into the array handed back: one copy of the text only,
// for runs under a memory limit.
char* wide_document(size_t nodes)
{
    static const char head[] = "{\"Value\":{\"GPU\":{\"RetVal\":\"INFO\",\"Value\":{", tail[] = "}}}}";
    static const char node[] = "\"Node # %zu\":{\"RetVal\":\"INFO\",\"Value\":\"x\"}";
    size_t size = sizeof head - 1 + sizeof tail - 1 + (nodes > 0 ? nodes - 1 : 0);
    for (size_t i = 0; i < nodes; ++i)
        size += static_cast<size_t>(std::snprintf(nullptr, 0, node, i));
    char* text = static_cast<char*>(std::malloc(size + 1));
    if (text == nullptr)
        return nullptr;
    char* at = text + std::sprintf(text, "%s", head);
    for (size_t i = 0; i < nodes; ++i)
        at += std::sprintf(at, i == 0 ? node : ",\"Node # %zu\":{\"RetVal\":\"INFO\",\"Value\":\"x\"}", i);
    std::strcpy(at, tail);
    return text;
}

// Fails to answer in the way FAKE_MISBEHAVIOUR names:
//   no-document            returns no document
//   close-descriptors      closes every descriptor it did not open, the
//                          document's way back among them, then answers
//   remove-working-folder  removes its working folder (only when empty),
//                          then answers
//   exit N                 exits with status N without answering
//   document TEXT          returns TEXT as its document
//   descriptors            answers with the targets of its descriptors above
//                          standard error, one a line
//   sleep                  sleeps for ever in the check's own process
//   wide N                 answers with a "GPU" group of N small nodes,
//                          written as text without a tree
//   flood-errors N         writes N bytes to standard error, then answers
//   signal-mask            answers with the signals its process blocks
//                          (SigBlk), which every command it runs inherits
char* misbehave()
{
    const char* how = std::getenv("FAKE_MISBEHAVIOUR");
    const std::string behaviour = how != nullptr ? how : "";
    if (behaviour == "no-document")
        return nullptr;
    if (behaviour == "close-descriptors")
        close_range(STDERR_FILENO + 1, ~0U, 0);
    if (behaviour == "remove-working-folder") {
        char folder[PATH_MAX];
        if (getcwd(folder, sizeof folder) != nullptr)
            rmdir(folder);
    }
    if (behaviour.rfind("exit ", 0) == 0)
        std::exit(std::atoi(behaviour.c_str() + 5));
    if (behaviour.rfind("document ", 0) == 0)
        return copy_document(behaviour.substr(9));
    if (behaviour == "descriptors")
        return copy_document(descriptors_document());
    if (behaviour.rfind("wide ", 0) == 0)
        return wide_document(std::strtoul(behaviour.c_str() + 5, nullptr, 10));
    if (behaviour.rfind("flood-errors ", 0) == 0) {
        const std::string line(1023, 'e');
        for (size_t written = 0, total = std::strtoul(behaviour.c_str() + 13, nullptr, 10); written < total;
             written += line.size() + 1)
            std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
    if (behaviour == "signal-mask") {
        // What every command it starts inherits (a shell may clear its own).
        std::string mask;
        if (FILE* status = std::fopen("/proc/self/status", "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, status) != nullptr)
                if (std::strncmp(line, "SigBlk:", 7) == 0)
                    mask = line;
            std::fclose(status);
        }
        CheckDocument document("GPU");
        JsonNode::AddJsonNode(document.Group(), "Mask", "INFO", mask);
        return copy_document(document.Text());
    }
    if (behaviour == "sleep")
        for (;;)
            pause();
    return copy_document(FAKE_DOCUMENT);
}

// The file's text, or null when it cannot be read whole.
char* file_document()
{
    const char* path = std::getenv("FAKE_DOCUMENT_FILE");
    FILE* file = path != nullptr ? std::fopen(path, "rb") : nullptr;
    if (file == nullptr)
        return nullptr;
    std::string text;
    char piece[1 << 16];
    size_t got = 0;
    while ((got = std::fread(piece, 1, sizeof piece, file)) > 0)
        text.append(piece, got);
    const bool whole = std::ferror(file) == 0;
    std::fclose(file);
    return whole ? copy_document(text) : nullptr;
}

} // namespace

#if defined(FAKE_KIND_prepared)
// As FAKE_PREPARE says: "crash", "hang", or else note that it ran, in this
// process and in the file FAKE_PREPARE_MARKER names (when set).
CHECK_EXPORT void prepare_check(const char* name)
{
    const std::string how = std::getenv("FAKE_PREPARE") != nullptr ? std::getenv("FAKE_PREPARE") : "";
    if (how == "crash")
        raise(SIGSEGV);
    if (how == "hang")
        hang();
    preparedAhead = std::string(name) == FAKE_NAME;
    if (const char* marker = std::getenv("FAKE_PREPARE_MARKER"))
        if (FILE* file = std::fopen(marker, "w"))
            std::fclose(file);
}
#endif

#if defined(FAKE_KIND_producer)
// With FAKE_AWAIT_FILE set, a producer that answers only once that file
// exists (or after 10 s) and says on standard error which came first.
static void await_file()
{
    const char* path = std::getenv("FAKE_AWAIT_FILE");
    if (path == nullptr)
        return;
    for (int tenths = 0; tenths < 100 && access(path, F_OK) != 0; ++tenths)
        usleep(100 * 1000);
    std::fputs(access(path, F_OK) == 0 ? "the awaited file is there\n" : "the awaited file never came\n", stderr);
}
#endif

char* fake_check(const char* input)
{
#if defined(FAKE_KIND_producer)
    await_file();
#endif
    switch (FAKE_BEHAVIOUR) {
    case Behaviour::Echo: return echo_input(input);
    case Behaviour::Crash: raise(SIGSEGV); return nullptr;
    case Behaviour::Hang: hang();
    case Behaviour::LeaveHelper:
        // A helper process that never ends, left behind by a finished check.
        if (fork() == 0)
            for (;;)
                pause();
        break;
    case Behaviour::Misbehave: return misbehave();
    case Behaviour::FromFile: return file_document();
    case Behaviour::Produce: break;
    }
#if defined(FAKE_KIND_control)
    std::fputs("a Latin-1 \xe9 and \033[1mbold\033[0m\n", stderr);
#endif
    return copy_document(FAKE_DOCUMENT);
}
