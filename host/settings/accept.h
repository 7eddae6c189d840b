#pragma once
// Expected findings: paths CHECK/NODE/PATH whose findings, at and below
// them, an operator has accepted (an OpenCL-only host does not want its
// missing Level Zero stack raised on every run).
#include <string>
#include <vector>

// Appends the paths of an accept file: one a line, blanks at both ends
// dropped, empty lines and lines that start with "#" skipped ("#" inside a
// line belongs to the path: "Device # 0"). A file that does not exist
// accepts nothing; one that cannot be read is false with the reason.
bool read_accept_file(const std::string& file, std::vector<std::string>& paths, std::string& error);

// Whether the node at path (CHECK/NODE/...) is at or below an accepted path.
bool is_accepted(const std::vector<std::string>& accepted, const std::string& path);
