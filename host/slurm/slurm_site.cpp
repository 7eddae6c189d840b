/*
 * Settles which slurm.conf, gres.conf and node name the run uses, trying the sources in order
 * until one answers. The configuration path comes first, because gres.conf is looked for beside it
 * and slurmd -C is run with it as SLURM_CONF. A source that fails gives an empty string, which
 * sends find on to the next one.
 */
#include "slurm/slurm_site.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <sys/stat.h>

#include "slurm/program_run.h"

namespace {

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool exists(const std::string& path)
{
    struct stat seen {};
    return stat(path.c_str(), &seen) == 0;
}

// As Slurm's commands look: SLURM_CONF, the default path, then the copy
// slurmd keeps of a configuration it was sent (configless mode).
std::string config_path()
{
    if (std::string given = variable("SLURM_CONF"); !given.empty())
        return given;
    const char* kPlaces[] = {"/etc/slurm/slurm.conf", "/run/slurm/conf/slurm.conf"};
    for (const char* place : kPlaces)
        if (exists(place))
            return place;
    // With neither file there, the default path is still returned, so that gres.conf has a folder
    // and messages have a path to name.
    return kPlaces[0];
}

// "NodeName=gpu07 CPUs=..." from `slurmd -C`: the name slurmd registers
// under when the configuration names this host.
std::string slurmd_name(const std::string& slurmd, const std::string& config)
{
    // A bound of its own, five seconds from now. A failed run or output without the name gives "",
    // and find falls back to the host name.
    ProgramOutcome outcome =
        ProgramRun::run({slurmd, "-C"}, ProgramRun::environment_with({"SLURM_CONF=" + config}),
                        std::chrono::steady_clock::now() + std::chrono::seconds(5));
    std::smatch found;
    static const std::regex kName(R"(^NodeName=(\S+))");
    return outcome.status == 0 && std::regex_search(outcome.out, found, kName) ? std::string(found[1]) : "";
}

} // namespace

SlurmSite SlurmSiteFinder::find(const std::string& config, const std::string& gresConf, const std::string& nodeName,
                                const std::string& slurmd)
{
    SlurmSite site;
    site.config = config.empty() ? config_path() : config;
    const size_t slash = site.config.rfind('/');
    // "/etc/slurm/slurm.conf" gives "/etc/slurm/gres.conf"; a bare "slurm.conf" gives "gres.conf"
    // in the working folder.
    site.gresConf = !gresConf.empty() ? gresConf
                                      : (slash == std::string::npos ? "" : site.config.substr(0, slash + 1)) + "gres.conf";
    // slurmd gives its own name to the programs it runs.
    const struct {
        std::string name;
        const char* from;
    } kNames[] = {{nodeName, "--node-name"}, {variable("SLURMD_NODENAME"), "SLURMD_NODENAME"}};
    for (const auto& row : kNames)
        if (!row.name.empty()) {
            site.nodeName = row.name;
            site.nodeNameFrom = row.from;
            return site;
        }
    // Reached only when neither name above is set, as it costs a process.
    if (std::string name = slurmd_name(slurmd, site.config); !name.empty()) {
        site.nodeName = name;
        site.nodeNameFrom = "slurmd -C";
        return site;
    }
    // The zeroed buffer and the size less one keep the name terminated even when it is cut.
    // "gpu07.cluster" becomes "gpu07".
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    site.nodeName = std::string(host).substr(0, std::string(host).find('.'));
    site.nodeNameFrom = "the host name";
    return site;
}
