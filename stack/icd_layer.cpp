#include "icd_layer.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CL/cl_icd.h>

#include <cstdlib>

#include "JsonNode.h"
#include "node_permission.h"
#include "pocl_cache.h"
#include "system_files.h"

namespace {

const char kDefaultVendors[] = "/etc/OpenCL/vendors";
// More than any machine registers; a folder holding more is cut there.
constexpr size_t kMaxIcdFiles = 256;
constexpr cl_uint kMaxPlatforms = 64;

using GetPlatformIds = cl_int(CL_API_CALL*)(cl_uint, cl_platform_id*, cl_uint*);
using GetExtensionAddress = void*(CL_API_CALL*)(const char*);

IcdFile icd_file(const std::string& path, const std::string& library = "")
{
    IcdFile file;
    file.path = path;
    file.library = library;
    return file;
}

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool is_folder(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void add_folder(IcdFacts& icds, const std::string& folder)
{
    std::vector<std::string> names;
    if (!list_folder(folder, names, icds.sourceError, kMaxIcdFiles * 4)) {
        icds.sourceError = folder + ": " + icds.sourceError;
        return;
    }
    for (const std::string& name : names)
        if (ends_with(name, ".icd") && icds.files.size() < kMaxIcdFiles)
            icds.files.push_back(icd_file(folder + "/" + name));
}

// The platform's name through its dispatch table, as the loader reaches it.
std::string platform_name(cl_platform_id platform)
{
    const cl_icd_dispatch* dispatch = *reinterpret_cast<cl_icd_dispatch* const*>(platform);
    char name[256] = {};
    if (dispatch == nullptr || dispatch->clGetPlatformInfo == nullptr ||
        dispatch->clGetPlatformInfo(platform, CL_PLATFORM_NAME, sizeof name - 1, name, nullptr) != CL_SUCCESS)
        return "";
    return name;
}

void ask_platforms(IcdFile& file, GetPlatformIds getPlatforms)
{
    cl_uint count = 0;
    file.platformsResult = getPlatforms(0, nullptr, &count);
    if (file.platformsResult != CL_SUCCESS || count == 0)
        return;
    if (count > kMaxPlatforms)
        count = kMaxPlatforms;
    std::vector<cl_platform_id> platforms(count);
    file.platformsResult = getPlatforms(count, platforms.data(), nullptr);
    if (file.platformsResult != CL_SUCCESS)
        return;
    for (cl_platform_id platform : platforms) {
        IcdPlatform found;
        found.name = platform_name(platform);
        const cl_icd_dispatch* dispatch = *reinterpret_cast<cl_icd_dispatch* const*>(platform);
        found.devicesResult = dispatch != nullptr && dispatch->clGetDeviceIDs != nullptr
                                  ? dispatch->clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &found.devices)
                                  : CL_INVALID_PLATFORM;
        file.platforms.push_back(found);
    }
}

void load(IcdFile& file)
{
    void* library = load_driver_library(file.library, file.loadError);
    if (library == nullptr)
        return;
    file.loaded = true;
    auto getPlatforms = reinterpret_cast<GetPlatformIds>(dlsym(library, "clIcdGetPlatformIDsKHR"));
    if (getPlatforms == nullptr)
        if (auto extension = reinterpret_cast<GetExtensionAddress>(dlsym(library, "clGetExtensionFunctionAddress")))
            getPlatforms = reinterpret_cast<GetPlatformIds>(extension("clIcdGetPlatformIDsKHR"));
    file.entryPoint = getPlatforms != nullptr;
    if (file.entryPoint)
        ask_platforms(file, getPlatforms);
}

std::string where(const IcdFile& file) { return file.path.empty() ? file.library : file.path; }

} // namespace

IcdFacts read_icds()
{
    IcdFacts icds;
    if (const char* names = std::getenv("OCL_ICD_FILENAMES"))
        icds.filenames = names;
    const char* vendors = std::getenv("OCL_ICD_VENDORS");
    const char* vendorPath = std::getenv("OPENCL_VENDOR_PATH");
    if (vendors != nullptr && *vendors != '\0') {
        icds.source = std::string("OCL_ICD_VENDORS=") + vendors;
        if (is_folder(vendors))
            add_folder(icds, vendors);
        else if (ends_with(vendors, ".icd"))
            icds.files.push_back(icd_file(vendors));
        else
            icds.files.push_back(icd_file("", vendors)); // the library itself
    } else if (vendorPath != nullptr && *vendorPath != '\0') {
        icds.source = std::string("OPENCL_VENDOR_PATH=") + vendorPath;
        add_folder(icds, vendorPath);
    } else {
        icds.source = kDefaultVendors;
        add_folder(icds, kDefaultVendors);
    }
    for (IcdFile& file : icds.files) {
        if (!file.path.empty() && !read_small_file(file.path, file.library, file.readError)) {
            file.readError = file.path + ": " + file.readError;
            continue;
        }
        // The loader takes the first line as the library's name.
        file.library = file.library.substr(0, file.library.find('\n'));
        if (file.library.empty()) {
            file.readError = file.path + " is empty";
            continue;
        }
        load(file);
    }
    return icds;
}

json_object* icd_group(const IcdFacts& icds, const std::string& nothingToFind, Problems& problems)
{
    json_object* group = json_object_new_object();
    add_text(group, "Vendor files", icds.source);
    if (!icds.filenames.empty())
        JsonNode::AddJsonNode(group, "OCL_ICD_FILENAMES", "INFO", "Debian's OpenCL loader does not read it", "", 0,
                              icds.filenames);
    if (!icds.sourceError.empty()) {
        const std::string remedy = "Install an OpenCL driver package, or point OCL_ICD_VENDORS at its .icd file.";
        const bool missing = icds.sourceError.find("ENOENT") != std::string::npos;
        add_finding(group, "Vendor folder", missing ? kWarning : kError, icds.sourceError, json_object_new_object(),
                    remedy);
        problems.push_back({missing ? kWarning : kError, "the OpenCL vendor folder",
                            "cannot be read (" + icds.sourceError + ")", remedy});
    }
    JsonNode::AddJsonNode(group, "ICD file number", "INFO", static_cast<uint64_t>(icds.files.size()));
    for (size_t i = 0; i < icds.files.size(); ++i) {
        const IcdFile& file = icds.files[i];
        json_object* node = json_object_new_object();
        if (!file.path.empty())
            add_text(node, "File", file.path);
        add_text(node, "Library", file.library);
        Problem problem{kWarning, where(file), "", ""};
        // One word for the metrics: loads, unreadable, fails or no_entry_point.
        add_text(node, "Load result",
                 !file.readError.empty() ? "unreadable" : !file.loaded ? "fails" : !file.entryPoint ? "no_entry_point" : "loads");
        if (!file.readError.empty()) {
            problem.what = "cannot be read (" + file.readError + ")";
            problem.remedy = "Write the driver library's path into " + file.path + ", or remove it.";
        } else if (!file.loaded) {
            add_text(node, "Loads", "no: " + file.loadError);
            problem.subject = file.library;
            problem.what = "cannot be loaded: " + file.loadError;
            problem.remedy = "Install what the library needs (the message names it), or correct the path in " +
                             where(file) + ".";
        } else {
            add_text(node, "Loads", "yes");
            add_text(node, "Exports clIcdGetPlatformIDsKHR", file.entryPoint ? "yes" : "no");
            if (!file.entryPoint) {
                problem.subject = file.library;
                problem.what = "is no OpenCL driver: it exports no clIcdGetPlatformIDsKHR";
                problem.remedy = "Point " + where(file) + " at the driver's library, or remove it.";
            } else {
                JsonNode::AddJsonNode(node, "Platform number", "INFO",
                                      file.platformsResult == CL_SUCCESS ? ""
                                          : "clIcdGetPlatformIDsKHR answers " + std::to_string(file.platformsResult),
                                      "clIcdGetPlatformIDsKHR(0, NULL, &num_platforms)", 0,
                                      static_cast<uint64_t>(file.platforms.size()));
                std::vector<std::string> empty;
                for (size_t p = 0; p < file.platforms.size(); ++p) {
                    const IcdPlatform& platform = file.platforms[p];
                    json_object* about = json_object_new_object();
                    add_text(about, "Name", platform.name);
                    JsonNode::AddJsonNode(about, "Device number", "INFO",
                                          platform.devicesResult == CL_SUCCESS
                                              ? ""
                                              : "clGetDeviceIDs answers " + std::to_string(platform.devicesResult),
                                          "clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, NULL, &num_devices)", 0,
                                          static_cast<uint64_t>(platform.devicesResult == CL_SUCCESS ? platform.devices : 0));
                    JsonNode::AddJsonNode(node, numbered("Platform", p), "INFO", about);
                    if (platform.devicesResult != CL_SUCCESS || platform.devices == 0)
                        empty.push_back(platform.name.empty() ? numbered("Platform", p) : platform.name);
                }
                // Without a GPU on the bus a GPU driver has nothing to find:
                // that is said, and is no problem.
                if (file.platforms.empty()) {
                    problem.subject = file.library;
                    problem.what = "loads but gives no platform";
                    problem.remedy = "Bind the GPU to its kernel driver and let this user open its render node.";
                } else if (!empty.empty()) {
                    problem.subject = file.library;
                    problem.what = "loads but finds no device on platform " + joined(empty);
                    problem.remedy = "Bind the GPU to its kernel driver and let this user open its render node; a CPU driver needs a writable cache folder.";
                    // PoCL finds no device where it cannot cache: no GPU is at fault.
                    const std::string cache = file.library.find("libpocl") != std::string::npos ? unwritable_pocl_cache() : "";
                    if (!cache.empty()) {
                        const std::string user = user_name(geteuid());
                        problem.what += ": its cache folder " + cache + " cannot be written by user " + user;
                        problem.remedy = "Let " + user + " write " + cache + ", or point POCL_CACHE_DIR at a folder " + user + " can write.";
                        add_item_finding(group, numbered("ICD", i), problem, problem.subject + " " + problem.what, node, problems);
                        continue;
                    }
                }
                if (!problem.what.empty() && !nothingToFind.empty()) {
                    add_finding(group, numbered("ICD", i), kInfo, problem.what + ": " + nothingToFind, node);
                    continue;
                }
            }
        }
        add_item_finding(group, numbered("ICD", i), problem,
                         problem.what.empty() ? "" : problem.subject + " " + problem.what, node, problems);
    }
    return group;
}
