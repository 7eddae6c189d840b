/*
 * Works out which OpenCL driver libraries the ICD loader would open, tries each one, and turns
 * what happened into JSON findings and problems. read_icds comes first: it picks the source from
 * the environment, reads the library name from each file and probes it, leaving the facts in
 * IcdFacts. The probing functions run in a child process and send their facts back as JSON text,
 * which take_answer parses, so the key names on both sides must agree. icd_group then judges those
 * facts together with what the lower layers found about the GPUs.
 */
#include "icd_layer.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CL/cl_icd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "JsonNode.h"
#include "node_permission.h"
#include "pocl_cache.h"
#include "system_files.h"

namespace {

// Besides being the fallback folder, this text is compared with icds.source in add_source_findings
// to tell whether a variable chose the source, so read_icds must store it unchanged when none did.
const char kDefaultVendors[] = "/etc/OpenCL/vendors";
// Far more than any machine registers; entries beyond are counted and said.
constexpr size_t kMaxIcdFiles = 4096;
// A driver claiming more platforms is asked for this many.
constexpr cl_uint kMaxPlatforms = 4096;
// Bounds the buffer for one information string, whatever size the driver claims for it.
constexpr size_t kMaxInfoBytes = 64 * 1024;
// The longest path the dynamic loader opens (PATH_MAX); a longer first line names no library.
constexpr size_t kMaxLine = 4096;

using GetPlatformIds = cl_int(CL_API_CALL*)(cl_uint, cl_platform_id*, cl_uint*);
using GetPlatformInfo = cl_int(CL_API_CALL*)(cl_platform_id, cl_platform_info, size_t, void*, size_t*);
using GetExtensionAddress = void*(CL_API_CALL*)(const char*);

// An empty path marks a library that OCL_ICD_VENDORS names directly: where(), file_node() and the
// loop in read_icds test for it. The remaining fields keep their defaults.
IcdFile icd_file(const std::string& path, const std::string& library = "")
{
    IcdFile file;
    file.path = path;
    file.library = library;
    return file;
}

bool ends_with(const std::string& text, const std::string& end)
{
    // The sizes are compared first, because the unsigned subtraction would wrap around for a text
    // shorter than the ending.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The loader takes a name as an ICD file only when something comes before ".icd".
bool icd_name(const std::string& name) { return name.size() > 4 && ends_with(name, ".icd"); }

// A failing stat also counts as no folder, so read_icds then goes on to judge the name as an ICD
// file or a library.
bool is_folder(const std::string& path)
{
    struct stat info {};
    return stat(from_start(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// stat follows links, so a link whose target is gone counts as absent.
bool exists(const std::string& path)
{
    struct stat info {};
    return stat(from_start(path).c_str(), &info) == 0;
}

void add_folder(IcdFacts& icds, const std::string& folder)
{
    icds.folder = folder;
    std::vector<std::string> names;
    // The listing is capped at kMaxIcdFiles, with the number of entries left over going to
    // notListed. That count covers directory entries of whatever name, not just ICD files.
    if (!list_folder(from_start(folder), names, icds.sourceError, kMaxIcdFiles, &icds.notListed)) {
        // The folder is put in front and the error text kept whole, because read_icds and
        // add_source_findings search it for ENOENT to tell a missing folder from an unreadable
        // one.
        icds.sourceError = folder + ": " + icds.sourceError;
        return;
    }
    for (const std::string& name : names) {
        // Other names are dropped without a word. A file called just ".icd" passes this test but
        // fails icd_name, so it stays in the list with a reason and gets reported.
        if (!ends_with(name, ".icd"))
            continue;
        IcdFile file = icd_file(folder + "/" + name);
        if (!icd_name(name))
            file.passedOver = "its name is only the extension .icd";
        icds.files.push_back(file);
    }
}

// Where the file cannot give a library, why, and the fix; the loader opens
// it as fopen does, so a FIFO makes it wait for a writer for good.
void read_icd_file(IcdFile& file, bool namedByVariable)
{
    const std::string path = from_start(file.path);
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        // Saved at once, since the lstat and read_link calls below may overwrite errno.
        const int error = errno;
        std::string target, ignored;
        struct stat link {};
        // stat answers ENOENT both for a missing file and for a link that leads nowhere. lstat
        // looks at the link itself, so its success here means the target is what is missing, and
        // the remedy can name it.
        if (error == ENOENT && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
            read_link(path, target, ignored)) {
            file.readError = file.path + " is a link to " + target + ", which does not exist";
            file.readRemedy = "Remove " + file.path + ", or install the driver that provides " + target + ".";
        } else if (error == ENOENT && namedByVariable) {
            file.readError = file.path + ": " + errno_text(error);
            file.readRemedy = "Correct OCL_ICD_VENDORS, or unset it.";
        } else if (error == EACCES) {
            // stat needs no read permission on the file itself, so EACCES here points at a folder
            // on the way to it. A file that may not be read is caught further down, when it is
            // opened.
            file.readError = file.path + ": " + errno_text(error) + " (a folder above it cannot be entered)";
            file.readRemedy = "Let every user enter the folders above " + file.path + " (chmod a+x).";
        } else {
            file.readError = file.path + ": " + errno_text(error);
            file.readRemedy = "Remove " + file.path + ", or make it a file that names the driver's library.";
        }
        return;
    }
    // This has to come before read_file_head: opening a FIFO that has no writer would hang the
    // check just as it hangs the loader.
    if (S_ISFIFO(info.st_mode)) {
        file.blocks = true;
        return;
    }
    // Stays null for a regular file, which is the one kind that goes on to be read.
    const char* kind = S_ISDIR(info.st_mode)    ? "a folder"
                       : S_ISCHR(info.st_mode)  ? "a character device"
                       : S_ISBLK(info.st_mode)  ? "a block device"
                       : S_ISSOCK(info.st_mode) ? "a socket"
                                                : nullptr;
    if (kind != nullptr) {
        file.readError = file.path + " is " + kind + ", not a file: the loader reads no library from it";
        file.readRemedy = "Remove " + file.path + ".";
        return;
    }
    std::string text, error;
    // One byte more than kMaxLine is asked for, so that a line that is too long can be told from
    // one that just fits: 4096 bytes pass the test below and 4097 do not.
    if (!read_file_head(path, text, error, kMaxLine + 1)) {
        file.readError = file.path + ": " + error;
        // The error text starts with the name of the errno value, and its first six characters
        // single out a permission problem, which calls for chmod rather than for removing the
        // file.
        file.readRemedy = error.compare(0, 6, "EACCES") == 0
                              ? "Let every user read " + file.path + " (chmod a+r " + file.path + ")."
                              : "Remove " + file.path + ", or make it a file that names the driver's library.";
        return;
    }
    // A file of no bytes at all ends here. One that starts with a newline has text but an empty
    // first line, and is marked by blankFirstLine at the end instead.
    if (text.empty()) {
        file.readError = file.path + " is empty";
        file.readRemedy = "Write the driver library's path into " + file.path + ", or remove it.";
        return;
    }
    // The first line as fgets reads it, its newline cut and nothing else.
    file.library = text.substr(0, text.find('\n'));
    if (file.library.size() > kMaxLine) {
        // Cleared so that the cut-off beginning of an overlong line is not left behind as a
        // library's name.
        file.library.clear();
        file.readError = file.path + "'s first line is longer than " + std::to_string(kMaxLine) +
                         " bytes, longer than any path the dynamic loader opens";
        file.readRemedy = "Write the driver library's path on the first line of " + file.path + ".";
        return;
    }
    // The loader handles the line as a C string, so a zero byte ends the name there. A line that
    // begins with one therefore counts as blank.
    file.library = file.library.substr(0, file.library.find('\0'));
    file.blankFirstLine = file.library.empty();
}

// ---- In the probe child: the library asked as the loader asks it. ----

void put(json_object* object, const char* name, json_object* value) { json_object_object_add(object, name, value); }

// Asks twice, as OpenCL's information calls are meant to be used: first for the size, then for the
// text. If the size cannot be had, text is left as the caller passed it and the error code is
// returned.
cl_int platform_text(GetPlatformInfo info, cl_platform_id platform, cl_platform_info param, std::string& text)
{
    size_t size = 0;
    cl_int result = info(platform, param, 0, nullptr, &size);
    if (result != CL_SUCCESS)
        return result;
    // The buffer has one byte more than the driver is told about, and that byte stays zero. For a
    // claimed size of 12 it holds 13 bytes and the driver may write 12; a claim of 100000 is cut
    // to 65536, plus the one.
    text.assign(std::min(size, kMaxInfoBytes) + 1, '\0');
    result = info(platform, param, text.size() - 1, &text[0], nullptr);
    // Cuts the string at its first zero byte. The spare byte guarantees that there is one, even if
    // the driver ends its text without it.
    text.resize(std::strlen(text.c_str()));
    return result;
}

json_object* probe_platform(cl_platform_id platform, GetPlatformInfo info, const ProbeReport& report)
{
    json_object* about = json_object_new_object();
    // A null handle is an entry the driver left unfilled. It must not reach the calls below, so
    // the answer only says filled: false, a key that is written in no other case.
    if (platform == nullptr) {
        put(about, "filled", json_object_new_boolean(false));
        return about;
    }
    // The step is reported before the call it names, since a call that crashes or hangs leaves no
    // chance to report it afterwards.
    probe_step(report, "clGetPlatformInfo");
    std::string name, extensions, suffix;
    // The result is ignored on purpose: a platform without a readable name is still examined, and
    // judge_platforms falls back to its number.
    platform_text(info, platform, CL_PLATFORM_NAME, name);
    put(about, "name", json_object_new_string(name.c_str()));
    std::string notTaken;
    const char* assume = std::getenv("OCL_ICD_ASSUME_ICD_EXTENSION");
    // With the variable set to something, the extension list is not asked for at all, while the
    // suffix query below is still made. A variable that is set but empty counts as unset.
    if (assume == nullptr || *assume == '\0') {
        // CL_SUCCESS is 0, so the branch is taken for error codes only, and the code ends up in
        // the reason.
        if (const cl_int result = platform_text(info, platform, CL_PLATFORM_EXTENSIONS, extensions))
            notTaken = "clGetPlatformInfo(CL_PLATFORM_EXTENSIONS) answers " + std::to_string(result);
        else if (extensions.find("cl_khr_icd") == std::string::npos)
            notTaken = "its extensions lack cl_khr_icd";
    }
    if (notTaken.empty())
        if (const cl_int result = platform_text(info, platform, CL_PLATFORM_ICD_SUFFIX_KHR, suffix))
            notTaken = "clGetPlatformInfo(CL_PLATFORM_ICD_SUFFIX_KHR) answers " + std::to_string(result);
    put(about, "notTaken", json_object_new_string(notTaken.c_str()));
    // Leaving here also protects the next step: only a platform that supports cl_khr_icd is bound
    // to begin with a dispatch table pointer.
    if (!notTaken.empty())
        return about;
    // Through the dispatch table, as the loader counts a platform's devices.
    probe_step(report, "clGetDeviceIDs");
    // Under cl_khr_icd the first field of a platform object is the pointer to its dispatch table,
    // so the handle is read as a pointer to that pointer.
    const cl_icd_dispatch* dispatch = *reinterpret_cast<cl_icd_dispatch* const*>(platform);
    cl_uint devices = 0;
    // When the table or its entry is null, no call is made and CL_INVALID_PLATFORM stands for the
    // result. Asking for zero entries with a null list makes the driver return just the number of
    // devices.
    const cl_int result = dispatch != nullptr && dispatch->clGetDeviceIDs != nullptr
                              ? dispatch->clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &devices)
                              : CL_INVALID_PLATFORM;
    put(about, "devicesResult", json_object_new_int(result));
    // A cl_uint can exceed what a signed 32-bit integer holds, hence the 64-bit JSON number;
    // take_answer reads it back the same way.
    put(about, "devices", json_object_new_int64(devices));
    return about;
}

// Builds its answer as it goes and writes just the facts it reached. If the library does not load,
// the keys for entry points and platforms are absent, and take_answer reads them as false, zero or
// an empty list.
std::string probe_library(const std::string& library, const ProbeReport& report)
{
    json_object* facts = json_object_new_object();
    probe_step(report, "dlopen");
    std::string loadError;
    void* handle = load_driver_library(library, loadError);
    put(facts, "loaded", json_object_new_boolean(handle != nullptr));
    put(facts, "loadError", json_object_new_string(loadError.c_str()));
    if (handle != nullptr) {
        // The three functions are looked up as exported symbols first. Those still missing are
        // then asked for through clGetExtensionFunctionAddress, so a driver that exports that one
        // function alone can still supply the other two.
        auto extension = reinterpret_cast<GetExtensionAddress>(dlsym(handle, "clGetExtensionFunctionAddress"));
        auto getIds = reinterpret_cast<GetPlatformIds>(dlsym(handle, "clIcdGetPlatformIDsKHR"));
        auto info = reinterpret_cast<GetPlatformInfo>(dlsym(handle, "clGetPlatformInfo"));
        if (extension != nullptr) {
            probe_step(report, "clGetExtensionFunctionAddress");
            if (getIds == nullptr)
                getIds = reinterpret_cast<GetPlatformIds>(extension("clIcdGetPlatformIDsKHR"));
            if (info == nullptr)
                info = reinterpret_cast<GetPlatformInfo>(extension("clGetPlatformInfo"));
        }
        put(facts, "extensionAddress", json_object_new_boolean(extension != nullptr));
        put(facts, "entryPoint", json_object_new_boolean(getIds != nullptr));
        put(facts, "platformInfo", json_object_new_boolean(info != nullptr));
        // The loader passes over a library that lacks any of the three.
        if (extension != nullptr && getIds != nullptr && info != nullptr) {
            probe_step(report, "clIcdGetPlatformIDsKHR");
            cl_uint count = 0;
            // The first call only counts. Its result is what gets reported when the driver fails
            // or claims zero platforms, since the second call is then skipped.
            cl_int result = getIds(0, nullptr, &count);
            put(facts, "claimed", json_object_new_int64(count));
            json_object* platforms = json_object_new_array();
            if (result == CL_SUCCESS && count > 0) {
                // The list starts out as null handles, so an entry the driver does not fill in can
                // be recognised. A claim of 5000 platforms is cut to 4096 entries, while claimed
                // keeps the 5000.
                std::vector<cl_platform_id> ids(std::min(count, kMaxPlatforms), nullptr);
                result = getIds(static_cast<cl_uint>(ids.size()), ids.data(), nullptr);
                // If the second call fails, its handles are not used: the platform list stays
                // empty and platformsResult carries the error code.
                for (cl_platform_id id : ids)
                    if (result == CL_SUCCESS)
                        json_object_array_add(platforms, probe_platform(id, info, report));
            }
            put(facts, "platformsResult", json_object_new_int(result));
            put(facts, "platforms", platforms);
        }
    }
    // The text belongs to the JSON object, so it is copied into a string before json_object_put
    // releases the object and everything added to it.
    std::string text = json_object_to_json_string_ext(facts, JSON_C_TO_STRING_PLAIN);
    json_object_put(facts);
    return text;
}

// ---- Back in the check: the child's answer read. ----

json_object* member(json_object* object, const char* name)
{
    // The value is only lent by the parent object, so callers must not release it. A missing key
    // gives null, which json-c's number and boolean getters read as zero and false.
    json_object* value = nullptr;
    return json_object_object_get_ex(object, name, &value) ? value : nullptr;
}

std::string text_of(json_object* object, const char* name)
{
    // A std::string cannot be built from a null pointer, so a missing key, or one holding JSON
    // null, becomes the empty string.
    json_object* value = member(object, name);
    return value != nullptr ? json_object_get_string(value) : "";
}

void take_answer(IcdFile& file, const std::string& answer)
{
    json_object* facts = json_tokener_parse(answer.c_str());
    // An unreadable answer is counted as a failure of the probe and not of the driver, so
    // file_node reports it as an error of the check.
    if (facts == nullptr) {
        file.probeEnding = "answers what the check cannot read";
        file.probeFailed = true;
        return;
    }
    file.loaded = json_object_get_boolean(member(facts, "loaded"));
    file.loadError = text_of(facts, "loadError");
    file.extensionAddress = json_object_get_boolean(member(facts, "extensionAddress"));
    file.entryPoint = json_object_get_boolean(member(facts, "entryPoint"));
    file.platformInfo = json_object_get_boolean(member(facts, "platformInfo"));
    file.platformsResult = json_object_get_int(member(facts, "platformsResult"));
    // Read as 64 bits because json-c's 32-bit getter stops at 2147483647: a claim of 3000000000
    // platforms would otherwise come out wrong.
    file.claimed = static_cast<uint32_t>(json_object_get_int64(member(facts, "claimed")));
    json_object* platforms = member(facts, "platforms");
    for (size_t i = 0; platforms != nullptr && i < json_object_array_length(platforms); ++i) {
        json_object* about = json_object_array_get_idx(platforms, i);
        IcdPlatform platform;
        json_object* filled = member(about, "filled");
        // The child writes this key only for an unfilled handle, so its absence means that the
        // handle was there.
        platform.filled = filled == nullptr || json_object_get_boolean(filled);
        platform.name = text_of(about, "name");
        // An unfilled entry gets a reason of its own, so that a later test of notTaken alone is
        // enough to leave it out of the platforms taken.
        platform.notTaken = platform.filled ? text_of(about, "notTaken") : "the driver filled in no handle for it";
        platform.devicesResult = json_object_get_int(member(about, "devicesResult"));
        platform.devices = static_cast<uint32_t>(json_object_get_int64(member(about, "devices")));
        file.platforms.push_back(platform);
    }
    json_object_put(facts);
}

void probe(IcdFile& file, const ProbeClock& clock, std::map<std::string, IcdFile>& probed)
{
    // The loader loads a library once, however many files name it.
    const auto known = probed.find(file.library);
    // The stored facts replace the whole record, path included. The path is therefore saved first
    // and put back, so that each ICD file is still reported under its own name.
    if (known != probed.end()) {
        const std::string path = file.path;
        file = known->second;
        file.path = path;
        return;
    }
    const std::string library = file.library;
    ProbeOutcome outcome;
    // False means that the probe was not made within the time allowed. Nothing is stored in the
    // map then, so another file naming the same library tries again instead of copying the missing
    // result.
    file.notProbed = !probe_in_time(
        clock, [&](const ProbeReport& report) { return probe_library(library, report); }, outcome);
    if (file.notProbed)
        return;
    // Only a probe that answered has JSON to parse. The other endings are kept as words, and
    // file_node takes a non-empty probeEnding as the sign that the probe broke off.
    if (outcome.ending == ProbeOutcome::kAnswered)
        take_answer(file, outcome.answer);
    else
        file.probeEnding = probe_ending_text(outcome);
    file.probeHung = outcome.ending == ProbeOutcome::kTimedOut;
    // Combined with the earlier value, because take_answer may already have set it for an answer
    // it could not parse.
    file.probeFailed = file.probeFailed || outcome.ending == ProbeOutcome::kNotRun;
    // Crashes and hangs are stored as well, so a library that hangs uses up its waiting time once,
    // even when several files name it.
    probed[file.library] = file;
}

// ---- The judgement. ----

std::string where(const IcdFile& file) { return file.path.empty() ? "OCL_ICD_VENDORS" : file.path; }

// A name as written, with what cannot be seen made visible.
std::string shown(const std::string& name)
{
    std::string text = "\"";
    for (char c : name)
        text += c == '\r' ? "\\r" : c == '\t' ? "\\t" : std::string(1, c);
    return text + "\"";
}

// Why a name that the loader keeps as written loads nothing; empty when
// nothing around it is amiss.
std::string stray_blanks(const std::string& name, std::string& remedy, const std::string& file)
{
    // Asking an empty string for its last or first character is undefined, so this test comes
    // first.
    if (name.empty())
        return "";
    // A file with Windows line endings gets here: of "libfoo.so\r\n" read_icd_file cuts only the
    // newline. Only one fault is named, the carriage return before blanks at the end, and those
    // before blanks at the start.
    if (name.back() == '\r') {
        remedy = "Rewrite " + file + " without the carriage return (sed -i 's/\\r$//' " + file + ").";
        return "the line ends in a carriage return, which the loader keeps in the name";
    }
    if (name.back() == ' ' || name.back() == '\t') {
        remedy = "Rewrite " + file + " without the spaces after the library's name.";
        return "the line ends in spaces, which the loader keeps in the name";
    }
    if (name.front() == ' ' || name.front() == '\t') {
        remedy = "Rewrite " + file + " without the spaces before the library's name.";
        return "the line starts with spaces, which the loader keeps in the name";
    }
    return "";
}

void judge_load_failure(const IcdFile& file, Problem& problem)
{
    problem.subject = file.library;
    std::string remedy;
    // Looked at before the loader's message, which would only say that the file does not exist and
    // would not show the invisible character that causes it.
    const std::string stray = stray_blanks(file.library, remedy, where(file));
    if (!stray.empty()) {
        problem.subject = where(file);
        problem.what = "names " + shown(file.library) + ": " + stray + ", so it loads nothing";
        problem.remedy = remedy;
        return;
    }
    problem.what = "cannot be loaded: " + file.loadError;
    // The dynamic loader's message begins with the file it could not open. "libfoo.so: cannot open
    // shared object file" blames the library itself, while "libbar.so.1: cannot open..." blames
    // one it depends on, and the remedies differ. The 2 added to the length covers the colon and
    // the space.
    const bool itself = file.loadError.compare(0, file.library.size() + 2, file.library + ": ") == 0 &&
                        file.loadError.find("cannot open shared object file") != std::string::npos;
    // A name without a slash is searched for along the loader's path, so the path may be what
    // needs changing. A name with a slash is opened exactly there, so the file or the line in the
    // ICD file must be wrong.
    if (itself && file.library.find('/') == std::string::npos)
        problem.remedy = "Add the folder that holds " + file.library +
                         " to the dynamic loader's path (a file in /etc/ld.so.conf.d, then ldconfig; or "
                         "LD_LIBRARY_PATH), or write the library's full path into " + where(file) + ".";
    else if (itself)
        problem.remedy = "Install the driver that ships " + file.library + ", or correct the path in " + where(file) + ".";
    else
        problem.remedy = "Install what the library needs (the message names it), or point " + where(file) +
                         " at the driver's library.";
}

// Why a library that loads gives the loader no platform; empty when it gives one.
void judge_platforms(const IcdFile& file, const LowerLayers& lower, Problem& problem, bool& nothingToFind)
{
    // The caller takes an empty problem.what as no problem, so the branches below set it only when
    // something is missing.
    problem.subject = file.library;
    // Only the first missing function is named, and clGetExtensionFunctionAddress leads because
    // the other two can be obtained through it.
    if (!file.extensionAddress || !file.entryPoint || !file.platformInfo) {
        const char* missing = !file.extensionAddress ? "clGetExtensionFunctionAddress"
                              : !file.entryPoint     ? "clIcdGetPlatformIDsKHR"
                                                     : "clGetPlatformInfo";
        problem.what = std::string("is no OpenCL driver the loader takes: it gives no ") + missing;
        problem.remedy = "Point " + where(file) + " at the driver's ICD library, or remove it.";
        return;
    }
    // taken holds the platforms the loader keeps, skipped those it refuses, and empty those among
    // taken that show no device. A name in empty is therefore in taken too.
    std::vector<std::string> taken, skipped, empty;
    for (size_t p = 0; p < file.platforms.size(); ++p) {
        const IcdPlatform& platform = file.platforms[p];
        const std::string name = platform.name.empty() ? numbered("Platform", p) : platform.name;
        if (!platform.notTaken.empty()) {
            // An unfilled handle goes into neither list. If a driver gives nothing else, the
            // outcome is "gives no platform" and not a complaint about a missing extension.
            if (platform.filled)
                skipped.push_back(name + " (" + platform.notTaken + ")");
            continue;
        }
        taken.push_back(name);
        if (platform.devicesResult != CL_SUCCESS || platform.devices == 0)
            empty.push_back(name);
    }
    // Refused platforms matter only when none was taken: one usable platform is enough for the
    // library to serve programs.
    if (!skipped.empty() && taken.empty()) {
        problem.what = "gives no platform the loader takes: it passes over " + joined(skipped);
        problem.remedy = "Replace " + file.library +
                         " with the driver's ICD build (its platforms list cl_khr_icd), or set "
                         "OCL_ICD_ASSUME_ICD_EXTENSION=1 for the programs that use it.";
        return;
    }
    if (taken.empty()) {
        problem.what = file.platformsResult == CL_SUCCESS
                           ? "loads but gives no platform"
                           : "loads but gives no platform: clIcdGetPlatformIDsKHR answers " +
                                 std::to_string(file.platformsResult);
        // Set when the lower layers explain why no device can be there. icd_group then reports the
        // text as information and leaves it out of the problems.
        nothingToFind = !lower.nothingToFind.empty();
        // Devices that are bound and open rule out the kernel driver and the permissions as the
        // cause, so the remedy turns to the runtime's support for them. Otherwise it starts with
        // the binding and the render node.
        if (!lower.ready.empty()) {
            problem.what += ", although " + joined(lower.ready) + (lower.ready.size() == 1 ? " is" : " are") +
                            " bound and open: the runtime does not take " +
                            (lower.ready.size() == 1 ? "this device" : "these devices");
            problem.remedy = "Check that " + file.library + " supports " + joined(lower.readyIds) +
                             ", and read the kernel's log (dmesg) for what " + joined(lower.readyDrivers) +
                             " says about it.";
        } else {
            problem.remedy = "Bind the GPU to its kernel driver and let this user open its render node.";
        }
        return;
    }
    // One platform without devices is enough to get here, even if another platform of the same
    // library has some.
    if (!empty.empty()) {
        problem.what = "loads but finds no device on platform " + joined(empty);
        // PoCL finds no device where it cannot cache: no GPU is at fault.
        const std::string cache = file.library.find("libpocl") != std::string::npos ? unwritable_pocl_cache() : "";
        // This returns before nothingToFind can be set, so an unwritable cache folder stays a
        // problem even on a machine without a GPU.
        if (!cache.empty()) {
            const std::string user = user_name(geteuid());
            problem.what += ": its cache folder " + cache + " cannot be written by user " + user;
            problem.remedy = "Let " + user + " write " + cache + ", or point POCL_CACHE_DIR at a folder " + user +
                             " can write.";
            return;
        }
        nothingToFind = !lower.nothingToFind.empty();
        problem.remedy = lower.ready.empty()
                             ? "Bind the GPU to its kernel driver and let this user open its render node; a CPU "
                               "driver needs a writable cache folder."
                             : "Check that " + file.library + " supports " + joined(lower.readyIds) +
                                   ", and read the kernel's log (dmesg) for what " + joined(lower.readyDrivers) +
                                   " says about it.";
    }
}

std::string probe_words(const IcdFacts& icds)
{
    // The two numbers take at most 13 characters each in %g form and the fixed words take 18, so
    // the text fits with room to spare.
    char text[96];
    std::snprintf(text, sizeof text, "%g s each, %g s in all", icds.probeSeconds, icds.probesSeconds);
    return text;
}

// The ICD file's node and its one word for the metrics.
json_object* file_node(const IcdFile& file, const IcdFacts& icds, const LowerLayers& lower, Problem& problem,
                       bool& nothingToFind, std::string& result)
{
    // The tests below run in the order in which a file can fail: its name, its kind, its content,
    // the probe, the load, and last the platforms. The first that applies fills in problem and
    // ends the examination, since the later facts were not gathered. The caller receives the node
    // and adds it to the group.
    json_object* node = json_object_new_object();
    if (!file.path.empty())
        add_text(node, "File", file.path);
    problem.subject = where(file);
    if (!file.passedOver.empty()) {
        result = "passed_over";
        problem.what = "is passed over by the loader: " + file.passedOver;
        problem.remedy = "Rename " + file.path + " to the driver's name followed by .icd, or remove it.";
    } else if (file.blocks) {
        result = "blocks";
        // Raised from the caller's warning, because a FIFO does not just lose one driver: it stops
        // programs that use other drivers too.
        problem.status = kFail;
        problem.what = "is a FIFO: the loader opens it and waits for a writer, so every OpenCL program on this "
                       "node will hang opening it";
        problem.remedy = "Remove " + file.path + ".";
    } else if (!file.readError.empty()) {
        result = "unreadable";
        problem.what = "cannot be read (" + file.readError + ")";
        problem.remedy = file.readRemedy;
    } else if (file.blankFirstLine) {
        result = "unreadable";
        problem.what = "has a blank first line: the loader reads only the first line, and finds no library";
        problem.remedy = "Write the driver library's path on the first line of " + file.path + ".";
    }
    // A reason set so far means there is no library name to go on with, so the probe's fields are
    // not looked at.
    if (!problem.what.empty())
        return node;
    add_text(node, "Library", file.library);
    if (file.notProbed) {
        result = "not_probed";
        problem.subject = file.library;
        problem.what = "was not probed: the probes' time (" + probe_words(icds) +
                       ") ran out on the libraries before it";
        problem.remedy = "Remove the ICD files whose libraries hang, or give the check a longer --timeout.";
        return node;
    }
    // Must be tested before probeEnding, which may be filled in here as well. A probe that could
    // not be run or read says nothing about the driver, so this is an error of the check and not a
    // verdict on the library.
    if (file.probeFailed) {
        result = "not_probed";
        problem.status = kError;
        problem.subject = file.library;
        problem.what = file.probeEnding;
        problem.remedy = "Run the check again once the system can start processes.";
        return node;
    }
    // What is left in probeEnding comes from a probe that started but gave no answer. A crash or
    // hang in one library takes down the program that loads it, hence the failure status.
    if (!file.probeEnding.empty()) {
        add_text(node, "Probe", file.probeEnding);
        result = file.probeHung ? "hangs" : "crashes";
        problem.status = kFail;
        problem.subject = file.library + " (named by " + where(file) + ")";
        problem.what = file.probeEnding + (file.probeHung ? ": every OpenCL program on this node will hang in it"
                                                          : ": every OpenCL program on this node will end in it");
        problem.remedy = "Remove " + where(file) + ", or replace " + file.library + " with a build of the driver that loads.";
        return node;
    }
    if (!file.loaded) {
        add_text(node, "Loads", "no: " + file.loadError);
        result = "fails";
        judge_load_failure(file, problem);
        return node;
    }
    add_text(node, "Loads", "yes");
    add_text(node, "Exports clGetExtensionFunctionAddress", file.extensionAddress ? "yes" : "no");
    add_text(node, "Gives clIcdGetPlatformIDsKHR", file.entryPoint ? "yes" : "no");
    add_text(node, "Gives clGetPlatformInfo", file.platformInfo ? "yes" : "no");
    // The same three functions decide here and in judge_platforms, so the word no_entry_point goes
    // with the problem that names the missing one.
    result = file.extensionAddress && file.entryPoint && file.platformInfo ? "loads" : "no_entry_point";
    if (result == "loads") {
        std::string note = file.platformsResult == CL_SUCCESS
                               ? ""
                               : "clIcdGetPlatformIDsKHR answers " + std::to_string(file.platformsResult);
        // A successful driver that claims more than the list holds was cut at kMaxPlatforms: for a
        // claim of 5000 the node shows 4096, and the note gives the number claimed.
        if (file.claimed > file.platforms.size() && file.platformsResult == CL_SUCCESS)
            note = "clIcdGetPlatformIDsKHR claims " + std::to_string(file.claimed) + " platforms";
        size_t filled = 0;
        for (const IcdPlatform& platform : file.platforms)
            filled += platform.filled ? 1 : 0;
        // With three platforms claimed and one handle left null, the note says 3 claimed and 2
        // filled in. It replaces the note above, whose number it repeats.
        if (filled < file.platforms.size())
            note = "clIcdGetPlatformIDsKHR claims " + std::to_string(file.claimed) + " platforms but fills in " +
                   std::to_string(filled);
        JsonNode::AddJsonNode(node, "Platform number", "INFO", note, "clIcdGetPlatformIDsKHR(0, NULL, &num_platforms)", 0,
                              static_cast<uint64_t>(file.platforms.size()));
        for (size_t p = 0; p < file.platforms.size(); ++p) {
            const IcdPlatform& platform = file.platforms[p];
            json_object* about = json_object_new_object();
            add_text(about, "Name", platform.name);
            add_text(about, "Taken by the loader", platform.notTaken.empty() ? "yes" : "no: " + platform.notTaken);
            // For a platform that was not taken the probe returned before counting devices, so a
            // zero shown here would look like a measured result.
            if (platform.notTaken.empty())
                JsonNode::AddJsonNode(about, "Device number", "INFO",
                                      platform.devicesResult == CL_SUCCESS
                                          ? ""
                                          : "clGetDeviceIDs answers " + std::to_string(platform.devicesResult),
                                      "clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, NULL, &num_devices)", 0,
                                      static_cast<uint64_t>(platform.devicesResult == CL_SUCCESS ? platform.devices : 0));
            JsonNode::AddJsonNode(node, numbered("Platform", p), "INFO", about);
        }
    }
    judge_platforms(file, lower, problem, nothingToFind);
    // Only "loads" is refined, so no_entry_point survives. The word no_platform also covers a
    // library whose platform is there but has no device.
    if (!problem.what.empty() && result == "loads")
        result = "no_platform";
    return node;
}

void add_source_findings(json_object* group, const IcdFacts& icds, const LowerLayers& lower, Problems& problems)
{
    if (!icds.sourceError.empty()) {
        // A folder that does not exist is a finding about the machine and gives a warning. With
        // another error the check could not see what is inside, so that counts as an error.
        const bool missing = icds.sourceError.find("ENOENT") != std::string::npos;
        const int status = missing ? kWarning : kError;
        add_finding(group, "Vendor folder", status, icds.sourceError, json_object_new_object(), icds.sourceRemedy);
        problems.push_back({status, "the OpenCL vendor folder", "cannot be read (" + icds.sourceError + ")",
                            icds.sourceRemedy});
    }
    // Files past the limit may include a working driver, so the cut is reported as a problem and
    // not passed over in silence.
    if (icds.notListed > 0) {
        const std::string what = std::to_string(icds.notListed) + " more entries in " + icds.folder +
                                 " were not read: the check reads at most " + std::to_string(kMaxIcdFiles);
        const std::string remedy = "Remove the files that belong to no installed driver from " + icds.folder + ".";
        add_finding(group, "Files not read", kWarning, what, json_object_new_object(), remedy);
        problems.push_back({kWarning, icds.folder,
                            "holds more entries than the check reads: " + std::to_string(icds.notListed) +
                                " were not read",
                            remedy});
    }
    // GPUs on the bus and not one ICD file: no OpenCL program can use them.
    if (icds.files.empty() && lower.gpus > 0 && (icds.sourceError.empty() || icds.sourceError.find("ENOENT") != std::string::npos)) {
        std::vector<std::string> packages;
        // One vendor without a known package makes the whole remedy general, because a list that
        // left it out would look complete.
        bool allKnown = true;
        for (const std::string& vendor : lower.gpuVendors) {
            const std::string package = opencl_package(vendor);
            if (package.empty())
                allKnown = false;
            else
                packages.push_back(package);
        }
        // A package's file lands in the default folder, which a variable overrides.
        const char* variable = std::getenv("OCL_ICD_VENDORS") != nullptr && *std::getenv("OCL_ICD_VENDORS") != '\0'
                                   ? "OCL_ICD_VENDORS"
                               : icds.source != kDefaultVendors ? "OPENCL_VENDOR_PATH"
                                                                : nullptr;
        // With known packages and OPENCL_VENDOR_PATH in force, this reads "Install ..., and unset
        // OPENCL_VENDOR_PATH (or point it at the driver's .icd file)." Installing alone would not
        // help there, as the loader would go on looking elsewhere.
        const std::string remedy =
            (allKnown ? "Install " + joined(packages) : std::string("Install the OpenCL driver package of the GPUs' vendor")) +
            (variable != nullptr ? std::string(", and unset ") + variable + " (or point it at the driver's .icd file)" : "") +
            ".";
        // Begins with "no ICD file" so that it reads on both from "There is" in the finding and
        // from "OpenCL has" in the problem.
        const std::string what = std::string("no ICD file (") + icds.source + "): no OpenCL program can use the " +
                                 (lower.gpus == 1 ? "GPU" : std::to_string(lower.gpus) + " GPUs") + " on the bus";
        add_finding(group, "ICD files", kWarning, "There is " + what, json_object_new_object(), remedy);
        problems.push_back({kWarning, "OpenCL", "has " + what, remedy});
    }
}

} // namespace

IcdFacts read_icds(const ProbeClock& clock)
{
    IcdFacts icds;
    icds.probeSeconds = clock.each;
    // Three quarters of the check's time, so 30 s of a 40 s check. Here it is only kept for the
    // message in probe_words; the clock passed to the probes is not changed.
    icds.probesSeconds = clock.checkSeconds * 3 / 4;
    // Recorded only so that icd_group can mention it: it has no influence on the files chosen
    // below.
    if (const char* names = std::getenv("OCL_ICD_FILENAMES"))
        icds.filenames = names;
    const char* vendors = std::getenv("OCL_ICD_VENDORS");
    const char* vendorPath = std::getenv("OPENCL_VENDOR_PATH");
    // A variable that is set but empty counts as unset, here and for OCL_ICD_VENDORS below.
    const bool pathSet = vendorPath != nullptr && *vendorPath != '\0';
    const std::string folder = pathSet ? vendorPath : kDefaultVendors;
    bool namedByVariable = false;
    if (vendors != nullptr && *vendors != '\0') {
        const std::string named = vendors;
        icds.source = "OCL_ICD_VENDORS=" + named;
        if (pathSet)
            icds.ignored = "OPENCL_VENDOR_PATH";
        // The order decides for a folder whose own name ends in .icd: it is listed as a folder and
        // not read as a file. What is neither a folder nor an ICD name is taken as the library
        // itself.
        if (is_folder(named)) {
            add_folder(icds, named);
        } else if (icd_name(named)) {
            // A bare name is looked for in the vendors folder first.
            namedByVariable = true;
            const bool inFolder = named.find('/') == std::string::npos && exists(folder + "/" + named);
            // If the file is not found in the folder, the name is kept as written, and
            // read_icd_file then reports it as missing with a remedy that points to the variable.
            icds.files.push_back(icd_file(inFolder ? folder + "/" + named : named));
        } else {
            icds.files.push_back(icd_file("", named)); // the library itself
        }
    } else {
        icds.source = pathSet ? "OPENCL_VENDOR_PATH=" + folder : folder;
        add_folder(icds, folder);
        if (!icds.sourceError.empty()) {
            std::vector<std::string> installed;
            std::string ignored;
            // True only when a variable leads away from a default folder that has something in it.
            // Unsetting the variable is then enough, and nothing needs installing.
            const bool elsewhere = pathSet && list_folder(kDefaultVendors, installed, ignored) && !installed.empty();
            icds.sourceRemedy =
                icds.sourceError.find("ENOENT") == std::string::npos
                    ? "Let every user read and enter " + folder + " (chmod a+rx " + folder + ")."
                : elsewhere ? std::string("Unset OPENCL_VENDOR_PATH (the drivers' files are in ") + kDefaultVendors +
                                  "), or point it at a folder that exists."
                : pathSet   ? "Point OPENCL_VENDOR_PATH at the folder of the drivers' .icd files, or unset it."
                            : "Install an OpenCL driver package, or point OCL_ICD_VENDORS at its .icd file.";
        }
    }
    // Shared by the files of this one call, so that a library named twice is loaded once.
    std::map<std::string, IcdFile> probed;
    // Taken by reference: reading and probing write their facts straight into icds.files.
    for (IcdFile& file : icds.files) {
        if (!file.passedOver.empty())
            continue;
        // A library named directly by OCL_ICD_VENDORS has no file to read and goes straight to the
        // probe.
        if (!file.path.empty()) {
            read_icd_file(file, namedByVariable);
            // In these cases no library name was obtained, and probing an empty one would tell
            // nothing about a driver.
            if (file.blocks || !file.readError.empty() || file.blankFirstLine)
                continue;
        }
        probe(file, clock, probed);
    }
    return icds;
}

json_object* icd_group(const IcdFacts& icds, const LowerLayers& lower, Problems& problems)
{
    json_object* group = json_object_new_object();
    add_text(group, "Vendor files", icds.source);
    // The field holds the variable's name and not its value, so the value is fetched from the
    // environment here.
    if (!icds.ignored.empty())
        JsonNode::AddJsonNode(group, icds.ignored, "INFO", "OCL_ICD_VENDORS wins: the loader does not read it", "", 0,
                              std::getenv(icds.ignored.c_str()) != nullptr ? std::getenv(icds.ignored.c_str()) : "");
    if (!icds.filenames.empty())
        JsonNode::AddJsonNode(group, "OCL_ICD_FILENAMES", "INFO", "Debian's OpenCL loader does not read it", "", 0,
                              icds.filenames);
    add_source_findings(group, icds, lower, problems);
    // Counts the files that are passed over or unreadable too, so it matches the numbered ICD
    // nodes that follow.
    JsonNode::AddJsonNode(group, "ICD file number", "INFO", static_cast<uint64_t>(icds.files.size()));
    for (size_t i = 0; i < icds.files.size(); ++i) {
        const IcdFile& file = icds.files[i];
        // Starts as a warning with no text. file_node raises the status where that is called for,
        // and leaves the text empty when the file is in order.
        Problem problem{kWarning, where(file), "", ""};
        bool nothingToFind = false;
        std::string result = "loads";
        json_object* node = file_node(file, icds, lower, problem, nothingToFind, result);
        // One word for the metrics.
        add_text(node, "Load result", result);
        // Without a GPU on the bus a GPU driver has nothing to find: that is
        // said, and is no problem.
        if (nothingToFind) {
            // Added to the group but not to problems, so a GPU driver installed on a machine
            // without a GPU does not count against it.
            add_finding(group, numbered("ICD", i), kInfo, problem.what + ": " + lower.nothingToFind, node);
            continue;
        }
        // Subject and text are joined into one sentence, such as "libfoo.so" and "loads but gives
        // no platform", so a new text for problem.what must start with a verb.
        add_item_finding(group, numbered("ICD", i), problem,
                         problem.what.empty() ? "" : problem.subject + " " + problem.what, node, problems);
    }
    return group;
}
