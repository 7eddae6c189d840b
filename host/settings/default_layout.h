#pragma once
// The modules and the compatibility database that checkhost uses when the
// command line names none: those installed or built beside it.
#include <string>
#include <vector>

struct DefaultLayout {
    std::vector<std::string> modules;
    std::string compatDb;
};

// Relative to the folder of the running executable. The installed layout
// wins when its module folder exists there, else the build tree's; empty
// when the executable's own path cannot be read.
DefaultLayout default_layout();
