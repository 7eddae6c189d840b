"""What the benchmarks share: where things are, building the two small C
tools, measuring one run and running several commands side by side."""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = (ROOT / os.environ.get("BUILD_DIR", "build")).resolve()
WORK = BUILD / "bench"
# Alternating rounds per benchmark; the median of them is reported.
RUNS = max(5, int(os.environ.get("BENCH_RUNS", "7")))

GRAVIK = BUILD / "gpu" / "gravik"
CHECKHOST = BUILD / "host" / "checkhost"


def fail(text):
    sys.exit(f"{Path(sys.argv[0]).name}: {text}")


def require(*paths):
    for path in paths:
        if not Path(path).exists():
            fail(f"{path} is missing; run 'make build' first")


def build_tool(source, name, libraries=()):
    """Compiles a one-file C tool into the bench work folder when stale."""
    source = ROOT / source
    target = WORK / name
    if not target.exists() or target.stat().st_mtime < source.stat().st_mtime:
        WORK.mkdir(parents=True, exist_ok=True)
        subprocess.run(["cc", "-O2", "-Wall", "-Wextra", "-o", str(target), str(source), *libraries], check=True)
    return target


MEASURE = None


def measure(argv, env=None):
    """One run: (wall seconds, peak RSS in KiB, exit status, CPU seconds, own
    peak RSS in KiB: the command's process alone, without the commands it ran)."""
    global MEASURE
    if MEASURE is None:
        MEASURE = build_tool("bench/tools/measure.c", "measure")
    out = subprocess.run([str(MEASURE), *map(str, argv)], env=env, check=True, capture_output=True, text=True)
    wall_ns, rss_kib, status, cpu_ns, own_kib = out.stdout.split()
    return int(wall_ns) / 1e9, int(rss_kib), int(status), int(cpu_ns) / 1e9, int(own_kib)


class Command:
    def __init__(self, name, argv, env=None, expect=None):
        self.name = name
        self.argv = argv
        self.env = env
        # Exit statuses that count as a sound run; None takes any.
        self.expect = expect
        self.walls = []
        self.rss = []
        self.cpus = []
        self.owns = []

    def run_once(self):
        wall, rss, status, cpu, own = measure(self.argv, self.env)
        if self.expect is not None and status not in self.expect:
            fail(f"'{self.name}' exited with {status}: {' '.join(map(str, self.argv))}")
        return wall, rss, cpu, own

    @property
    def wall(self):
        return statistics.median(self.walls)

    @property
    def cpu(self):
        return statistics.median(self.cpus)

    @property
    def peak(self):
        return statistics.median(self.rss)

    @property
    def own_peak(self):
        """The command's own process; 0 where the system refused to trace it."""
        return statistics.median(self.owns)


def side_by_side(commands, runs=RUNS):
    """One warm-up run each, then rounds that run every command once, each
    round starting one command later, so that drifts of the machine hit all
    commands alike. Fills each command's samples and returns the commands."""
    for command in commands:
        command.run_once()
    for round_number in range(runs):
        shift = round_number % len(commands)
        for command in commands[shift:] + commands[:shift]:
            wall, rss, cpu, own = command.run_once()
            command.walls.append(wall)
            command.rss.append(rss)
            command.cpus.append(cpu)
            command.owns.append(own)
    return commands


def print_table(commands):
    width = max(len(c.name) for c in commands)
    print(f"{'command':<{width}}  {'wall ms':>8}  {'min..max ms':>15}  {'CPU ms':>7}  {'peak RSS MiB':>12}"
          f"  {'own peak MiB':>12}")
    for c in commands:
        spread = f"{min(c.walls) * 1e3:.1f}..{max(c.walls) * 1e3:.1f}"
        print(f"{c.name:<{width}}  {c.wall * 1e3:>8.1f}  {spread:>15}  {c.cpu * 1e3:>7.1f}  {c.peak / 1024:>12.1f}"
              f"  {c.own_peak / 1024:>12.1f}")
    print("(medians; CPU is user + system time, less disturbed by other load than wall time; peak RSS takes the"
          " largest of the command and the commands it ran, own peak the command's process alone)")


def verdict(label, value, goal, met):
    print(f"{label}: {value:.2f} (goal {goal}) -> {'met' if met else 'MISSED'}")


def environment(**changes):
    env = dict(os.environ)
    for name, value in changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = str(value)
    return env


def instructions(command):
    """Instructions the command executes, counted by callgrind: the same for
    the same inputs whatever else the machine does."""
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "callgrind.out")
        run = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", *map(str, command.argv)],
                             env=command.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        found = re.search(r"Collected : ([0-9,]+)", run.stderr)
        return int(found.group(1).replace(",", "")) if found else None


def instructions_or_none(commands, label):
    """Each command's instruction count, or None (said under label) when
    valgrind is missing or gives no count."""
    if shutil.which("valgrind") is None:
        print(f"{label}: valgrind not found, skipped")
        return None
    counts = [instructions(c) for c in commands]
    if None in counts:
        print(f"{label}: callgrind gave no count, skipped")
        return None
    return counts
