#pragma once
// Expected findings: paths CHECK/NODE/PATH whose findings, at and below
// them, an operator has accepted (an OpenCL-only host does not want its
// missing Level Zero stack raised on every run). A segment of a path may
// hold the globs "*" and "?", which never match across a "/":
// "gpu_backend_check/GPU/OpenCL Drivers/Platform # */Devices/Device number".
#include <string>
#include <vector>

// Where an accepted path was given: a file and its line, or "--accept" and 0.
struct AcceptOrigin {
    std::string file;
    int line = 0;
};

// Appends the paths of an accept file and where each stands: one a line,
// blanks at both ends dropped, empty lines and lines that start with "#"
// skipped ("#" inside a line belongs to the path: "Device # 0"). A file that
// does not exist accepts nothing; one that cannot be read is false with the
// reason.
bool read_accept_file(const std::string& file, std::vector<std::string>& paths, std::vector<AcceptOrigin>& origins,
                      std::string& error);

// Whether the node at path (CHECK/NODE/...) is at or below an accepted path.
bool is_accepted(const std::vector<std::string>& accepted, const std::string& path);

// Whether the node at path is at or below the one accepted path.
bool accept_path_covers(const std::string& accepted, const std::string& path);

// Whether the accepted path names the node at path itself.
bool accept_path_names(const std::string& accepted, const std::string& path);
