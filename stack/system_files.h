#pragma once
// Reading what the kernel shows in /sys and /dev without ever waiting,
// following a loop of links or taking more than a small, fixed amount.
#include <string>
#include <vector>

// The machine's path, below the root folder that the tests name in
// GPUWHY_TEST_ROOT (unset: the machine's own).
std::string system_path(const std::string& path);

// A small text file (a sysfs attribute, an ICD file): only a regular file,
// opened without waiting, at most maxBytes read, the trailing newline and
// blanks cut. False with the reason.
bool read_small_file(const std::string& path, std::string& text, std::string& error, size_t maxBytes = 4096);

// The same without cutting anything: the first maxBytes bytes as they are.
bool read_file_head(const std::string& path, std::string& text, std::string& error, size_t maxBytes = 4096);

// The target of a symbolic link, at most 4 KiB. False with the reason.
bool read_link(const std::string& path, std::string& target, std::string& error);

// The names in a folder (not "." and ".."), sorted, at most maxEntries;
// notListed (when given) counts the names beyond them. False with the
// reason when the folder cannot be read.
bool list_folder(const std::string& path, std::vector<std::string>& names, std::string& error,
                 size_t maxEntries = 4096, size_t* notListed = nullptr);

// strerror's text with the errno name in front: "EACCES: Permission denied".
std::string errno_text(int error);

// Loads a driver library as the loaders do (lazily, its symbols its own); it
// stays loaded for the life of the process. Null with the dynamic loader's
// own message in error.
void* load_driver_library(const std::string& name, std::string& error);

// The folder the loaders' relative paths are read from: where checkhost was
// started (it names it in GPUWHY_START_FOLDER, for its checks work in
// another); empty for this process's own.
std::string start_folder();

// A path as a program started there would open it.
std::string from_start(const std::string& path);

// When the running kernel booted (btime in /proc/stat), in seconds since the
// epoch. False with the reason.
bool read_boot_time(long long& bootTime, std::string& error);

// A time (seconds since the epoch) in local time, as strftime writes format.
std::string local_time(long long time, const char* format = "%Y-%m-%d %H:%M:%S");
