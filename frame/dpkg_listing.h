#pragma once
// The shell command that lists the Debian packages matching a dpkg pattern
// (a string literal, written into the command as it stands) that are
// installed: the second letter of a line's state column is "i", whatever the
// selection before it ("ii", "hi", "ri", "pi"); a removed package that keeps
// its configuration ("rc") is out. Only that column is judged, never a name
// or description that happens to hold "ii". Prints dpkg's lines unchanged and,
// as grep does, exits with 1 when no line is left.
#define DPKG_INSTALLED_PACKAGES(pattern) \
    "dpkg --no-pager -l '" pattern "' | awk '$1 ~ /^.i/ {print; found = 1} END {exit !found}'"

// The same listing for a caller that must tell a failed listing from an empty
// one (the pipeline's own status is the filter's): when dpkg itself fails
// (status 2 and up, or a signal) the command exits with dpkg's status and
// prints what dpkg said on its error stream instead of any line. dpkg's
// status 1 (no package matches) is an empty listing. What dpkg says and its
// status reach the filter marked with a leading "!", which no listing line
// has.
#define DPKG_INSTALLED_PACKAGES_OR_FAILURE(pattern)                                                          \
    "{ { LC_ALL=C dpkg --no-pager -l '" pattern "' 2>&1 >&3 3>&-; echo \"!dpkg-status $?\"; } | "           \
    "sed 's/^/!/'; } 3>&1 | awk '"                                                                         \
    "/^!!dpkg-status / {status = $2; next} "                                                               \
    "/^!/ {said[saidCount++] = substr($0, 2); next} "                                                      \
    "$1 ~ /^.i/ {lines[count++] = $0} "                                                                    \
    "END {if (status > 1) {for (i = 0; i < saidCount; ++i) print said[i]; exit status} "                   \
    "for (i = 0; i < count; ++i) print lines[i]; exit count == 0}'"
