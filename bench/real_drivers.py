#!/usr/bin/env python3
"""GPU check with every real OpenCL driver Debian ships at once (PoCL,
rusticl on llvmpipe, Clover, oclgrind and Intel's runtime, unpacked by
scripts/fetch-real-drivers into the build folder), against clinfo on the
same set.

Judged by: gravik at most twice clinfo's wall time and twice its peak
memory. Both run with only these drivers named (OCL_ICD_VENDORS at a folder
of their vendor files) and no Level Zero driver.
"""
import shutil
import subprocess
import sys

import benchlib as b

DRIVERS = ("clover", "intel", "oclgrind", "pocl", "rusticl")


def main():
    b.require(b.GRAVIK)
    clinfo = shutil.which("clinfo")
    if clinfo is None:
        b.fail("clinfo is not installed (scripts/install-deps installs it)")

    real = b.BUILD / "real-drivers"
    subprocess.run([str(b.ROOT / "scripts" / "fetch-real-drivers"), str(real)], check=True)
    missing = (real / "unavailable").read_text()
    if missing:
        b.fail(f"fetch-real-drivers could not provide every driver:\n{missing}")

    vendors = b.WORK / "real-vendors"
    vendors.mkdir(parents=True, exist_ok=True)
    for name in DRIVERS:
        shutil.copyfile(real / "icd" / f"{name}.icd", vendors / f"{name}.icd")
    env = b.environment(OCL_ICD_VENDORS=vendors, LD_LIBRARY_PATH=real / "root/usr/lib/x86_64-linux-gnu",
                        RUSTICL_ENABLE="llvmpipe", ZE_ENABLE_ALT_DRIVERS=b.WORK / "no-level-zero-driver.so",
                        OCL_ICD_FILENAMES=None, ZES_ENABLE_SYSMAN=None, LZT_DEFAULT_DRIVER_IDX=None)

    commands = b.side_by_side([
        b.Command("clinfo", [clinfo], env=env, expect={0}),
        b.Command("clinfo --json", [clinfo, "--json"], env=env, expect={0}),
        b.Command("gravik", [b.GRAVIK], env=env, expect={3}),
    ])
    plain, json, gravik = commands
    print(f"GPU check with five real OpenCL drivers at once, {b.RUNS} alternating rounds after a warm-up")
    b.print_table(commands)
    for peer in (plain, json):
        b.verdict(f"gravik / {peer.name}, wall time", gravik.wall / peer.wall, "<= 2", gravik.wall <= 2 * peer.wall)
        b.verdict(f"gravik / {peer.name}, peak memory", gravik.peak / peer.peak, "<= 2",
                  gravik.peak <= 2 * peer.peak)


if __name__ == "__main__":
    sys.exit(main())
