/*
 * Turns the "GPU" group of a scanned document into flat lists of drivers and devices, which can be
 * counted without walking the tree. take_gpu_inventory picks the check result, and InventoryReader
 * fills one shared GpuInventory from its Level Zero section and then its OpenCL section. Each
 * device refers to its driver by position and to its own nodes by member index, so device_number
 * can go back to the scan later. The inventory points into the results it was taken from, so these
 * must outlive it and stay in place.
 */
#include "verdict/gpu_inventory.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "documents/scan_reader.h"

namespace {

// How each backend's section names its drivers and their devices' nodes.
const struct {
    // The word that drivers and devices carry and that other code compares with strcmp. It is a
    // string literal, so the copied pointer stays valid.
    const char* backend;
    const char* section;
    const char* driverLabel;
    const char* nameNode;
    const char* typeNode;
} kBackends[] = {
    {"level_zero", "Level Zero Drivers", "Driver # ", "Device name", "Device type"},
    {"opencl", "OpenCL Drivers", "Platform # ", "Name", "Type"},
};

// Device type texts of both backends, as checkhost counts them.
const struct {
    const char* text;
    const char* type;
} kTypes[] = {
    {"GPU", "gpu"},
    {"CPU", "cpu"},
    {"ACCELERATOR", "accelerator"},
    {"Graphics Processing Unit", "gpu"},
    {"General Processing Unit", "cpu"},
    {"Field Programmable Gate Array", "accelerator"},
    {"Memory Copy Accelerator", "accelerator"},
};

std::string type_of(const std::string& text)
{
    // The text must match exactly, case included. A device of "unknown" type still counts for a
    // rule that names no type, but not for a gpu, cpu or accelerator rule.
    for (const auto& known : kTypes)
        if (text == known.text)
            return known.type;
    return "unknown";
}

// The Value of a node whose RetVal is INFO; null otherwise.
const ScannedMember* info_value(const ScanReader& read, uint32_t first, const char* name)
{
    return read.node_status(first, name) == "INFO" ? read.node_value(first, name) : nullptr;
}

// The Message of the result node called name, else its RetVal word.
std::string node_message(const ScanReader& read, uint32_t first, const char* name)
{
    // A "Devices" node with RetVal ERROR and no Message gives "Devices" in quotes followed by "is
    // ERROR", so the reader still learns which node failed.
    const ScannedMember* node = read.find(first, name);
    const std::string message = read.is_object(node) ? read.scalar_text(read.find(node->firstChild, "Message")) : "";
    return message.empty() ? "\"" + std::string(name) + "\" is " + read.node_status(first, name) : message;
}

// What OpenCL's CL_DEVICE_NOT_FOUND reads as: a platform without devices.
constexpr const char* kNoDevicesCode = "0xffffffff";
// Level Zero's answers when it has no driver at all: zeInit finds none, or
// there is no loader.
const char* const kNoLevelZero[] = {"Level Zero driver is not initialized", "Level Zero library initialization error: "};

// Why the driver's devices could not be listed; empty when they were, or
// when an OpenCL platform answered that it has none.
std::string devices_error(const ScanReader& read, uint32_t driverMembers, bool opencl)
{
    // Two nodes can fail: "Devices" itself, or the "Device number" inside its value. The outer one
    // is looked at first, as the inner one can be read only through it.
    if (read.node_status(driverMembers, "Devices") != "INFO")
        return node_message(read, driverMembers, "Devices");
    const ScannedMember* devices = read.node_value(driverMembers, "Devices");
    const uint32_t members = read.is_object(devices) ? devices->firstChild : ScannedMember::kNone;
    const std::string status = read.node_status(members, "Device number");
    if (status == "INFO")
        return "";
    const std::string message = node_message(read, members, "Device number");
    const size_t code = std::strlen(kNoDevicesCode);
    // Tests whether the message ends in the code. The length check must come first, since size() -
    // code would wrap around for a shorter message; the code has 10 characters, so a message of 30
    // is compared from position 20.
    if (opencl && status == "ERROR" && message.size() >= code &&
        message.compare(message.size() - code, code, kNoDevicesCode) == 0)
        return "";
    return message;
}

struct InventoryReader {
    ScanReader read;
    // A reference, so the const methods below can still add to the caller's inventory.
    GpuInventory& inventory;

    // The members named "LABEL N" linked from first, with N.
    template <typename Each> void numbered(uint32_t first, const char* label, Each each) const
    {
        // N is whatever text follows the label, not a parsed number: "Device # 0" with the label
        // "Device # " passes on "0". Members that are not objects are skipped even when their name
        // fits.
        const size_t length = std::strlen(label);
        for (uint32_t at = first; at != ScannedMember::kNone; at = read.scan.members[at].next) {
            const ScannedMember& member = read.scan.members[at];
            if (!read.is_object(&member))
                continue;
            const std::string name = read.name_text(member);
            if (name.compare(0, length, label) == 0)
                each(name.substr(length), member);
        }
    }

    // No value means that the version is unknown. judge_version then counts the rule as unmet, so
    // a failed read cannot pass for a good version.
    std::optional<std::string> version(uint32_t first) const
    {
        const ScannedMember* value = info_value(read, first, "Driver version");
        if (value == nullptr || read.is_object(value))
            return std::nullopt;
        return read.scalar_text(value);
    }

    void add_section(const std::string& check, uint32_t sections, const decltype(kBackends[0])& backend) const
    {
        const bool read_ok = read.node_status(sections, backend.section) == "INFO";
        const std::string sectionPath = check + "/GPU/" + backend.section;
        if (std::strcmp(backend.backend, "level_zero") == 0) {
            inventory.levelZeroRead = read_ok;
            // Depends on the node being there, not on its status, so an ignore rule can still
            // match a section that failed.
            if (read.find(sections, backend.section) != nullptr)
                inventory.levelZeroPath = sectionPath;
        } else {
            inventory.openclRead = read_ok;
        }
        if (!read_ok) {
            const std::string message = read.find(sections, backend.section) == nullptr
                                            ? std::string("there is no \"") + backend.section + "\" section"
                                            : node_message(read, sections, backend.section);
            (std::strcmp(backend.backend, "level_zero") == 0 ? inventory.levelZeroError : inventory.openclError) = message;
            // rfind from position 0 is a test for the start of the message. One fitting text is
            // enough to tell that Level Zero is absent, as opposed to present but failing.
            if (std::strcmp(backend.backend, "level_zero") == 0)
                for (const char* absent : kNoLevelZero)
                    inventory.levelZeroAbsent = inventory.levelZeroAbsent || message.rfind(absent, 0) == 0;
        }
        const ScannedMember* drivers = read.node_value(sections, backend.section);
        if (!read_ok || !read.is_object(drivers))
            return;
        const bool opencl = std::strcmp(backend.backend, "opencl") == 0;
        const std::string label = std::string(backend.driverLabel);
        numbered(drivers->firstChild, backend.driverLabel, [&](const std::string& index, const ScannedMember& node) {
            // The driver's own RetVal is not asked for: a driver that failed is still recorded,
            // with its devicesError, so that unseen_part can name it.
            const ScannedMember* driverValue = read.find(node.firstChild, "Value");
            const uint32_t driverMembers = read.is_object(driverValue) ? driverValue->firstChild : ScannedMember::kNone;
            GpuDriver driver;
            driver.backend = backend.backend;
            driver.index = index;
            driver.path = sectionPath + "/" + label + index;
            // The two backends keep versions at different levels: a Level Zero driver has one of
            // its own, while an OpenCL platform collects one from each of its devices and has none
            // without devices.
            if (opencl)
                driver.platform = read.scalar_text(read.node_value(driverMembers, "Name"));
            else
                driver.versions.push_back(version(driverMembers));
            driver.devicesError = devices_error(read, driverMembers, opencl);
            // The position this driver will have once it is added below. That holds because
            // nothing else is added to drivers while its devices are read.
            const size_t driverAt = inventory.drivers.size();
            const ScannedMember* devices = read.node_value(driverMembers, "Devices");
            if (read.is_object(devices))
                numbered(devices->firstChild, "Device # ", [&](const std::string& number, const ScannedMember& device) {
                    const ScannedMember* deviceValue = read.find(device.firstChild, "Value");
                    const uint32_t members = read.is_object(deviceValue) ? deviceValue->firstChild : ScannedMember::kNone;
                    inventory.devices.push_back(
                        {backend.backend, driverAt, number, read.scalar_text(read.node_value(members, backend.nameNode)),
                         type_of(read.scalar_text(read.node_value(members, backend.typeNode))), members});
                    ++driver.devices;
                    if (opencl)
                        driver.versions.push_back(version(members));
                });
            // Comes last, since the driver is moved away here and the device loop above still
            // changes its count and versions.
            inventory.drivers.push_back(std::move(driver));
        });
    }
};

} // namespace

GpuInventory take_gpu_inventory(const std::vector<CheckResult>& results)
{
    GpuInventory inventory;
    // The first result whose "GPU" value is an object is used and later ones are not looked at.
    // When there is none, no result is set, which unseen_part reports as no check having produced
    // the group.
    for (const CheckResult& result : results) {
        const ScanReader read{result.scan};
        const ScannedMember* sections = read.node_value(read.groups(), "GPU");
        if (!read.is_object(sections))
            continue;
        inventory.result = &result;
        const InventoryReader reader{read, inventory};
        // The table's order puts the Level Zero drivers and devices before the OpenCL ones.
        for (const auto& backend : kBackends)
            reader.add_section(result.check->name, sections->firstChild, backend);
        break;
    }
    return inventory;
}

bool device_number(const GpuInventory& inventory, const GpuDevice& device, const char* node, double& number)
{
    // Needs an inventory with a result; a device taken from that inventory ensures it.
    const ScanReader read{inventory.result->scan};
    const ScannedMember* value = info_value(read, device.members, node);
    if (value == nullptr || read.is_object(value))
        return false;
    const std::string text = read.scalar_text(value);
    char* end = nullptr;
    // The entire text must be a number: "16 GB" stops at the space and fails, and "1e999"
    // overflows to infinity and fails too. An empty text would pass the end test, hence its own
    // check. number is overwritten even when the answer is false, so use it only after true.
    number = std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size() && std::isfinite(number);
}

// Whatever is not "opencl" reads as Level Zero, so callers must pass one of the two words of
// kBackends.
const char* backend_title(const char* backend)
{
    return std::strcmp(backend, "opencl") == 0 ? "OpenCL" : "Level Zero";
}
