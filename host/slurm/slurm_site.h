#pragma once
// Where this node's Slurm configuration is and what Slurm calls the node,
// found as Slurm's own commands find them: a program slurmd runs (the
// HealthCheckProgram, a Prolog) gets no SLURM_CONF and no PATH.
#include <string>

struct SlurmSite {
    std::string config;   // slurm.conf
    std::string gresConf; // gres.conf beside it, unless named
    std::string nodeName;
    std::string nodeNameFrom; // where the name came from, for the report
};

class SlurmSiteFinder {
public:
    // Each given value wins; empty ones are found.
    static SlurmSite find(const std::string& config, const std::string& gresConf, const std::string& nodeName,
                          const std::string& slurmd);
};
