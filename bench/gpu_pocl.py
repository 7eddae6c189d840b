#!/usr/bin/env python3
"""GPU check on the machine's real OpenCL platform (PoCL) against the tool a
user would run instead, `clinfo --json`, and against the bare cost of asking
the platform the same questions (reference/opencl_enumerate.c, the floor).

Judged by: gravik at most 0.7 of clinfo's wall time and 0.85 of its peak
memory, and at most 1.02 of the floor's wall time and peak memory. gravik
runs as it does on a machine with the Level Zero loader but no Level Zero
driver; a second row hides the Level Zero loader, which leaves only the
OpenCL half of the check.
"""
import shutil
import sys

import benchlib as b


def main():
    b.require(b.GRAVIK)
    reference = b.build_tool("bench/reference/opencl_enumerate.c", "opencl_enumerate", ["-ldl"])

    # An empty file by the loader's names stops the dynamic loader's search:
    # the Level Zero half fails at once to open its loader.
    hidden = b.WORK / "no-level-zero"
    hidden.mkdir(parents=True, exist_ok=True)
    for name in ("libze_loader.so", "libze_loader.so.1"):
        (hidden / name).write_bytes(b"")

    clinfo = shutil.which("clinfo")
    if clinfo is None:
        b.fail("clinfo is not installed (scripts/install-deps installs it)")

    commands = b.side_by_side([
        b.Command("clinfo --json", [clinfo, "--json"], expect={0}),
        b.Command("floor (bare enumerator)", [reference], expect={0}),
        b.Command("gravik", [b.GRAVIK], expect={0, 1, 2, 3}),
        b.Command("gravik, OpenCL only", [b.GRAVIK], env=b.environment(LD_LIBRARY_PATH=hidden), expect={0, 1, 2, 3}),
    ])
    peer, floor, full, opencl_only = commands
    print(f"GPU check on the real OpenCL platform, {b.RUNS} alternating rounds after a warm-up")
    b.print_table(commands)
    for run in (full, opencl_only):
        b.verdict(f"{run.name} / clinfo --json, wall time", run.wall / peer.wall, "<= 0.70",
                  run.wall <= 0.70 * peer.wall)
        b.verdict(f"{run.name} / clinfo --json, peak memory", run.peak / peer.peak, "<= 0.85",
                  run.peak <= 0.85 * peer.peak)
        b.verdict(f"{run.name} / floor, wall time", run.wall / floor.wall, "<= 1.02", run.wall <= 1.02 * floor.wall)
        b.verdict(f"{run.name} / floor, peak memory", run.peak / floor.peak, "<= 1.02", run.peak <= 1.02 * floor.peak)
    # PoCL's threads make time and CPU scatter from run to run; the count of
    # instructions does not.
    counts = b.instructions_or_none([floor, full, opencl_only], "instructions")
    if counts is not None:
        for run, count in zip((full, opencl_only), counts[1:]):
            print(f"instructions (callgrind), {run.name} / floor: {count / 1e6:.1f} M / {counts[0] / 1e6:.1f} M "
                  f"= {count / counts[0]:.3f}")


if __name__ == "__main__":
    sys.exit(main())
