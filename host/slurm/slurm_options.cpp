/*
 * Turns option words into a SlurmOptions. read_file flattens the options file into the same kind
 * of word list that the command line gives, so one parse serves both, and main hands it the file's
 * words first. parse overwrites just the fields its words name, which is why the command line wins
 * over the file and unnamed fields keep their defaults. Both return false with a sentence in
 * error, and main then stops before checkhost or scontrol is run.
 */
#include "slurm/slurm_options.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Digits alone, at most five, keep std::stoi from throwing or overflowing: the largest is 99999.
// The value is stored before the minimum is tested, so after false it may hold one that is too
// small, such as 10; parse fails then.
bool seconds_of(const std::string& text, int& seconds)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    seconds = std::stoi(text);
    return seconds >= kMinRunTimeout;
}

} // namespace

bool SlurmOptionsParser::read_file(const std::string& path, std::vector<std::string>& words, std::string& error)
{
    std::ifstream file(path);
    if (!file) {
        // A file that does not exist is no error: words stays as it was and the defaults hold.
        if (errno == ENOENT)
            return true;
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    while (std::getline(file, line)) {
        // The '#' cuts the line wherever it stands, so a value cannot contain one.
        line = line.substr(0, line.find('#'));
        const size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos)
            continue;
        // The trim also takes the carriage return of a CRLF line, which would otherwise end the
        // value.
        line = line.substr(start, line.find_last_not_of(" \t\r") + 1 - start);
        const size_t blank = line.find_first_of(" \t");
        // Only the first run of blanks splits: "--checkhost  /opt/my tools/checkhost" gives two
        // words, and the path keeps its inner blank.
        words.push_back(line.substr(0, blank));
        if (blank != std::string::npos)
            words.push_back(line.substr(line.find_first_not_of(" \t", blank)));
    }
    return true;
}

bool SlurmOptionsParser::parse(const std::vector<std::string>& words, SlurmOptions& options, std::string& error)
{
    const struct {
        const char* name;
        std::string SlurmOptions::*field;
    } kPaths[] = {{"--slurm-conf", &SlurmOptions::slurmConf}, {"--gres-conf", &SlurmOptions::gresConf},
                  {"--node-name", &SlurmOptions::nodeName},   {"--checkhost", &SlurmOptions::checkhost},
                  {"--scontrol", &SlurmOptions::scontrol},    {"--slurmd", &SlurmOptions::slurmd}};
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--") {
            // Appended, so checkhost gets the file's options before the command line's.
            options.checkhostOptions.insert(options.checkhostOptions.end(), words.begin() + i + 1, words.end());
            return true;
        }
        if (word == "--help" || word == "-h") {
            options.help = true;
            continue;
        }
        if (word == "--prolog") {
            options.prolog = true;
            continue;
        }
        const bool last = i + 1 >= words.size();
        bool known = false;
        for (const auto& path : kPaths)
            if (word == path.name) {
                // An empty value is refused because an empty slurmConf, gresConf, nodeName or
                // checkhost means that it is still to be found.
                if (last || words[i + 1].empty()) {
                    error = word + " needs a value";
                    return false;
                }
                options.*path.field = words[++i];
                known = true;
            }
        if (known)
            continue;
        // A missing or wrong value falls through to the messages below; i moves past the value
        // only once it is accepted.
        if (word == "--drain-on" && !last && (words[i + 1] == "fail" || words[i + 1] == "error")) {
            options.drainAt = words[++i] == "fail" ? 2 : 3;
            continue;
        }
        if (word == "--run-timeout" && !last && seconds_of(words[i + 1], options.runTimeoutSeconds)) {
            ++i;
            continue;
        }
        if (word == "--drain-on")
            error = "--drain-on takes fail or error";
        else if (word == "--run-timeout")
            error = "--run-timeout takes whole seconds, at least " + std::to_string(kMinRunTimeout);
        else
            error = "unknown option " + word;
        return false;
    }
    return true;
}

// The defaults and the minimum stand here as plain text, so a change to SlurmOptions' initial
// values or to kMinRunTimeout must be made here too.
std::string SlurmOptionsParser::usage()
{
    return "Usage: checkhost-slurm [OPTION]... [-- CHECKHOST-OPTION...]\n"
           "Runs checkhost for Slurm: as the HealthCheckProgram it drains this node with\n"
           "the cause when the run reaches the threshold and resumes only the drains it\n"
           "made; as the Prolog it fails the job's start with the reason.\n"
           "\n"
           "  --prolog             judge for the job (also when slurmd runs it as Prolog)\n"
           "  --drain-on fail|error  the status that drains (default fail; error also\n"
           "                       drains on a check that could not look)\n"
           "  --slurm-conf FILE    default: SLURM_CONF, else /etc/slurm/slurm.conf\n"
           "  --gres-conf FILE     default: gres.conf beside slurm.conf\n"
           "  --node-name NAME     default: SLURMD_NODENAME, else slurmd -C, else the host name\n"
           "  --run-timeout SECONDS  the whole run's bound (default 45, at least 15)\n"
           "  --checkhost PATH     default: the checkhost beside this program\n"
           "  --scontrol PATH      default: /usr/bin/scontrol\n"
           "  --slurmd PATH        default: /usr/sbin/slurmd (for slurmd -C)\n"
           "  --help               this text\n"
           "  -- OPTION...         passed to checkhost (--expect FILE, --module FILE, ...)\n"
           "\n"
           "Options are read first from the file slurm in checkhost's configuration\n"
           "folder, one a line with its value after a blank.\n"
           "Exit status: 0 when the node is not to be drained, 1 when it is (drained now,\n"
           "before, or left in someone else's drain), 2 when scontrol could not read or\n"
           "change the node, 4 for a usage error; as the Prolog, 1 when the job must\n"
           "not start.\n";
}
