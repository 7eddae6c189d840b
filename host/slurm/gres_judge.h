#pragma once
// gres.conf held to the GPUs on the PCI bus as the stack check found them:
// more GPUs than the bus has, or a File= that is missing, not a character
// device, or not the render node of a GPU on the bus, is a FAIL whose
// sentence gives both sides.
#include <string>
#include <vector>

#include "slurm/gres_conf.h"

struct SeenGpu {
    std::string address;
    std::string renderNode; // its name ("renderD128"); empty when it has none
};

struct SeenBus {
    bool read = false; // false: why says what kept the bus from being seen
    std::string why;
    std::vector<SeenGpu> gpus;
};

struct GresFinding {
    int status = 0; // 2 FAIL, 3 ERROR
    std::string sentence;
};

class GresJudge {
public:
    static std::vector<GresFinding> judge(const GresConf& conf, const SeenBus& bus, const std::string& nodeName);
};
