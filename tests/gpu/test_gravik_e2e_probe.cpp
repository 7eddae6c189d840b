// A minimal host: opens a check module library, runs its check RUNS times in
// this one process and prints the document once with a newline.
//
//   gravik_e2e_probe LIBRARY RUNS
//
// Exit status: the document's status code, or 125 when the library cannot be
// used or two runs gave different documents.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "check_document.h"
#include "module_library.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LIBRARY RUNS\n", argv[0]);
        return 125;
    }
    ModuleLibrary module(argv[1]);
    if (module.handle == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 125;
    }
    const check_descriptor& check = *module.CheckList()[0];
    std::string document = run_check(check, nullptr);
    for (int run = 1; run < std::atoi(argv[2]); ++run) {
        if (run_check(check, nullptr) != document) {
            std::fprintf(stderr, "run %d gave another document\n", run + 1);
            return 125;
        }
    }
    std::cout << document << '\n' << std::flush;
    return scan_status(document, 0);
}
