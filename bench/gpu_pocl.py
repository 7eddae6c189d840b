#!/usr/bin/env python3
"""GPU check on the machine's real OpenCL platform (PoCL) against the bare
cost of asking the platform the same questions (reference/opencl_enumerate.c).

Judged by: gravik over the reference, wall time and peak memory; goal 1.0 or
less for both. gravik runs as it does on a machine with the Level Zero
loader but no Level Zero driver; a second row hides the Level Zero loader,
which leaves only the OpenCL half of the check.
"""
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

    commands = b.side_by_side([
        b.Command("reference", [reference], expect={0}),
        b.Command("gravik", [b.GRAVIK], expect={0, 1, 2, 3}),
        b.Command("gravik, OpenCL only", [b.GRAVIK], env=b.environment(LD_LIBRARY_PATH=hidden), expect={0, 1, 2, 3}),
    ])
    reference_run, full, opencl_only = commands
    print(f"GPU check on the real OpenCL platform, {b.RUNS} alternating rounds after a warm-up")
    b.print_table(commands)
    for run in (full, opencl_only):
        b.verdict(f"{run.name} / reference, wall time", run.wall / reference_run.wall, "<= 1.0",
                  run.wall <= reference_run.wall)
        b.verdict(f"{run.name} / reference, peak memory", run.peak / reference_run.peak, "<= 1.0",
                  run.peak <= reference_run.peak)


if __name__ == "__main__":
    sys.exit(main())
