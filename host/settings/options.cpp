/*
 * Turns the command line into an Options value, or into one message that says why it cannot be
 * used. A getopt_long loop stores each option as it comes, with small helpers that check the
 * timeouts and the colour word; stray arguments and forbidden combinations are judged only after
 * the loop, when everything is known. The first problem found ends the parse, and nothing is
 * printed here: the caller gets the message, and the help text comes back as a string. The scan
 * uses getopt's global state, so two parses must not run at the same time.
 */
#include "settings/options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The values start at 256, above any character code, so that an option without a short letter
// cannot be mistaken for 'v', 'h' or 'V', or for the ':' and '?' that getopt_long returns on
// errors.
enum LongOnly { kModule = 256, kCheck, kCompatDb, kTimeout, kJson, kList, kColor, kBrief, kPrometheus, kAccept, kExpect, kWriteExpect, kReplay, kRunTimeout,
                kJobUser };

// The null flag pointer in each row makes getopt_long return the row's last value, which the
// switch in parse_options then selects on. The all-zero row ends the table and must stay last. A
// new option needs a row here, a case in that switch and its lines in usage_text; without the case
// it would be reported as unknown.
const option kLongOptions[] = {
    {"module", required_argument, nullptr, kModule},
    {"check", required_argument, nullptr, kCheck},
    {"compat-db", required_argument, nullptr, kCompatDb},
    {"timeout", required_argument, nullptr, kTimeout},
    {"run-timeout", required_argument, nullptr, kRunTimeout},
    {"json", no_argument, nullptr, kJson},
    {"list", no_argument, nullptr, kList},
    {"brief", no_argument, nullptr, kBrief},
    {"prometheus", required_argument, nullptr, kPrometheus},
    {"accept", required_argument, nullptr, kAccept},
    {"expect", required_argument, nullptr, kExpect},
    {"write-expect", no_argument, nullptr, kWriteExpect},
    {"replay", required_argument, nullptr, kReplay},
    {"job-user", required_argument, nullptr, kJobUser},
    {"color", required_argument, nullptr, kColor},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// A day is far beyond any check; the bound keeps the deadline arithmetic sane.
constexpr long kMaxTimeoutSeconds = 86400;

// Digits only: strtol alone would also take leading blanks and a sign.
bool parse_timeout(const char* text, int& seconds)
{
    // The run of leading digits must be as long as the whole text, so "+5", " 5" and "5s" are
    // refused. Empty text needs its own test, because both lengths would be 0 and agree.
    if (*text == '\0' || std::strspn(text, "0123456789") != std::strlen(text))
        return false;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // A number too long for a long is caught through errno; the range then refuses 0 and 86401 and
    // takes 1 and 86400.
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > kMaxTimeoutSeconds)
        return false;
    // The cast loses nothing, since the value is at most 86400. The target is written only on
    // success, so a refused text leaves the earlier value in place.
    seconds = static_cast<int>(value);
    return true;
}

// The word must match exactly, in lower case and in full: "Always" or "alw" gives false and leaves
// mode as it was.
bool parse_color(const std::string& text, ColorMode& mode)
{
    static const struct {
        const char* word;
        ColorMode mode;
    } kModes[] = {{"auto", ColorMode::Auto}, {"always", ColorMode::Always}, {"never", ColorMode::Never}};
    for (const auto& m : kModes)
        if (text == m.word) {
            mode = m.mode;
            return true;
        }
    return false;
}

} // namespace

// On false, error holds the message and options may already carry the values read before the
// problem, so it should not be used. On true, error is left untouched.
bool parse_options(int argc, char** argv, Options& options, std::string& error)
{
    opterr = 0; // the caller words the message
    // The position is global to getopt; 1 is the argument after the program name, and setting it
    // lets a later call start again from there.
    optind = 1;
    int option;
    // The leading colon makes getopt_long return ':' for a missing value instead of '?', which
    // keeps the two error messages apart.
    while ((option = getopt_long(argc, argv, ":vhV", kLongOptions, nullptr)) != -1) {
        switch (option) {
        // Options kept in a list add up when repeated; for those with a single value, the last one
        // given wins.
        case kModule: options.modules.push_back(optarg); break;
        case kCheck:
            // Empty would read as no --check at all and run every check.
            if (*optarg == '\0') {
                error = "--check needs the name of a check";
                return false;
            }
            options.check = optarg;
            break;
        case kCompatDb: options.compatDb = optarg; break;
        case kTimeout:
            if (!parse_timeout(optarg, options.timeoutSeconds)) {
                error = "--timeout needs a whole number of seconds from 1 to " + std::to_string(kMaxTimeoutSeconds) +
                        ", not '" + optarg + "'";
                return false;
            }
            break;
        case kRunTimeout:
            if (!parse_timeout(optarg, options.runTimeoutSeconds)) {
                error = "--run-timeout needs a whole number of seconds from 1 to " +
                        std::to_string(kMaxTimeoutSeconds) + ", not '" + optarg + "'";
                return false;
            }
            break;
        case kJson: options.json = true; break;
        case kList: options.list = true; break;
        case kBrief: options.brief = true; break;
        case kPrometheus: options.prometheus = optarg; break;
        case kAccept: options.accept.push_back(optarg); break;
        case kExpect:
            // Empty would read as no --expect at all and judge by another file.
            if (*optarg == '\0') {
                error = "--expect needs the name of a file";
                return false;
            }
            options.expect.push_back(optarg);
            break;
        case kWriteExpect: options.writeExpect = true; break;
        case kReplay: options.replay = optarg; break;
        case kJobUser:
            // An empty argument, such as a quoted shell variable that is unset, counts as a value
            // for getopt_long, so it has to be refused here.
            if (*optarg == '\0') {
                error = "--job-user needs a user name";
                return false;
            }
            options.jobUser = optarg;
            break;
        case kColor:
            if (!parse_color(optarg, options.color)) {
                error = std::string("--color takes auto, always or never, not '") + optarg + "'";
                return false;
            }
            break;
        // Each v counts, so "-vv" and "-v --verbose" both add 2.
        case 'v': ++options.verbosity; break;
        // Only a flag is set and the scan goes on, so a bad option after --help still fails the
        // parse.
        case 'h': options.help = true; break;
        case 'V': options.version = true; break;
        // Only long options take a value, and one that lacks it is the last argument, which optind
        // has already passed; the argument before optind is therefore that option as typed.
        case ':': error = std::string("option '") + argv[optind - 1] + "' needs a value"; return false;
        default: error = std::string("unknown option '") + argv[optind - 1] + "'"; return false;
        }
    }
    // Whatever is left after the options is an operand, and none is accepted; only the first is
    // named.
    if (optind < argc) {
        error = std::string("unexpected argument '") + argv[optind] + "'";
        return false;
    }
    // The combinations are tested after the loop, so the order of options on the command line does
    // not matter. The order of rows does: "--list --prometheus -" meets both the third and the
    // fourth row and gets the third's message. --list with --json has no row because it is
    // allowed.
    const struct {
        bool together;
        const char* message;
    } kConflicts[] = {
        {options.json && options.brief, "--json and --brief cannot be combined"},
        {options.list && options.brief, "--list and --brief cannot be combined"},
        {options.list && !options.prometheus.empty(), "--list and --prometheus cannot be combined"},
        {options.prometheus == "-" , "--prometheus needs a file name; standard output carries the report"},
        {options.writeExpect && (options.json || options.brief || options.list || !options.prometheus.empty()),
         "--write-expect prints an expect file; it cannot be combined with --json, --brief, --list or --prometheus"},
        {options.list && !options.replay.empty(), "--list and --replay cannot be combined"},
    };
    for (const auto& conflict : kConflicts)
        if (conflict.together) {
            error = conflict.message;
            return false;
        }
    return true;
}

std::string usage_text()
{
    // The limits, defaults and exit codes in this text are typed by hand, not taken from the
    // constants or the option table, so a change there must be repeated here.
    return "Usage: checkhost [OPTION]...\n"
           "Load check modules, run their checks and show the findings.\n"
           "\n"
           "  --module PATH      load this check module (repeatable); without it the\n"
           "                     modules installed or built beside checkhost are loaded\n"
           "  --check NAME       run only the check NAME and the checks whose groups it needs\n"
           "  --compat-db PATH   the compatibility database (compatibility_map.db, or its\n"
           "                     folder); checks run with its folder as working directory\n"
           "  --timeout SECONDS  stop a check that runs longer (default 60)\n"
           "  --run-timeout SECONDS\n"
           "                     end the whole run within SECONDS: module loading and\n"
           "                     every check included (default: no bound beyond --timeout)\n"
           "  --json             print one line of JSON: host, time, status, each check with\n"
           "                     its findings, standard error and document, and the errors\n"
           "  --brief            print one line: the worst status and its first finding\n"
           "  --prometheus FILE  also write the run's metrics to FILE (replaced atomically)\n"
           "                     for the node exporter's text-file collector\n"
           "  --accept PATH      accept the findings at and below CHECK/NODE/PATH (repeatable;\n"
           "                     also read from the accept file, one path a line)\n"
           "  --expect FILE      judge the node against the rules of FILE instead of the\n"
           "                     expect file in the configuration folder (repeatable:\n"
           "                     the rules of every file count)\n"
           "  --write-expect     print an expect file that this node meets as it is now\n"
           "  --replay FILE      run the GPU check on the driver answers captured in FILE\n"
           "                     (gravik --capture) and every other check live; the\n"
           "                     stack check shows the facts FILE kept\n"
           "  --job-user NAME    judge the render nodes for the user that jobs run as\n"
           "                     (by owner, group and mode); wins over the expect file's\n"
           "                     job user rule\n"
           "  --list             list the checks with version, tags, description, required\n"
           "                     data (as JSON with --json)\n"
           "  -v, --verbose      show more detail: -v adds verbosity level 1, -vv level 2\n"
           "                     and what each check wrote on standard error\n"
           "  --color WHEN       colour the status words: auto (default), always or never;\n"
           "                     auto colours a terminal unless NO_COLOR is set\n"
           "  -h, --help         show this text\n"
           "  -V, --version      show the version\n"
           "\n"
           "Each check runs in a process of its own; a check that crashes or overruns its\n"
           "time is shown as ERROR and the others still run. A signal that ends\n"
           "checkhost (TERM, INT, HUP, QUIT) ends every check it started first.\n"
           "\n"
           "A module that cannot be loaded and a required group that no check produced\n"
           "are ERROR findings of the run. Accepted findings no longer raise the status.\n"
           "The expect file says what the node must have (see checkhost(1)); each rule\n"
           "is a finding of the group Expectations: an unmet rule is FAIL, a line that\n"
           "cannot be read ERROR, an ignore rule or accepted path that matches nothing\n"
           "WARNING.\n"
           "\n"
           "Exit status: the worst status of the run (0 INFO, 1 WARNING, 2 FAIL, 3 ERROR);\n"
           "4 for a usage error; 5 when the output could not be written; 6 when the\n"
           "capture to replay cannot be read or is not one.\n";
}
