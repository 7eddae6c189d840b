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
