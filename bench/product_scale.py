#!/usr/bin/env python3
"""Product check at scale: 2,000 matching packages in a private dpkg
database and 20 installer databases of 500 components each, run through
checkhost, against the external commands that the check runs, run alone
(the dpkg listing and the find search of the installer folder).

Judged by: checkhost over the external commands, wall time; goal 2.0 or less
this round (1.3 the aim after it).
The product check needs the GPU check's document; checkhost starts it at
once, and its products are found while the GPU check runs. A row of gravik
alone shows the GPU check's own time, for scale.

The fixtures are built once into the build folder and kept. The installer
folder is a fixed path, so the measuring runs inside a private mount
namespace (tests/support/namespace_run.sh) with the fixture bound at /var/zarvo.
"""
import json
import os
import sqlite3
import subprocess
import sys

import benchlib as b

PACKAGES = 2000
PACKAGES_PER_PRODUCT = 4
INSTALLERS = 20
COMPONENTS = 500
CHECK = "velmar_app_check"

DATA = b.WORK / "products"
DPKG_ROOT = DATA / "dpkg-root"
INSTALLER_ROOT = DATA / "zarvo"
SYSTEM_FOLDER = "/var/zarvo"
# The commands as the product check runs them (products/AptChecker.cpp and
# products/BInstallerChecker.cpp); run as root, it searches only the system folder.
DPKG_LISTING = "dpkg --no-pager -l '*zarvo-velmar*' | awk '$1 ~ /^.i/ {print; found = 1} END {exit !found}'"
FIND_SEARCH = f"find -H '{SYSTEM_FOLDER}' -name packagemanager.db -type f -print0"


def checkhost_command():
    return [b.CHECKHOST, "--check", CHECK, "--json"]


def module_available():
    """checkhost answers 4 (usage error) when no loaded module has the check."""
    run = subprocess.run(list(map(str, checkhost_command())), capture_output=True, text=True,
                         env=b.environment(DPKG_ROOT=DPKG_ROOT))
    if run.returncode == 4:
        print("product check module not available: checkhost refuses it; benchmark 3 skipped")
        for line in sorted(set(run.stderr.splitlines())):
            print(f"  {line}")
        return False
    return True


def done_marker(folder, what):
    return folder / f".complete-{what}"


def make_dpkg_database():
    marker = done_marker(DPKG_ROOT, PACKAGES)
    if marker.exists():
        return
    print(f"building {PACKAGES} packages into {DPKG_ROOT} (once; kept in the build folder)", flush=True)
    subprocess.run(["rm", "-rf", str(DPKG_ROOT)], check=True)
    admin = DPKG_ROOT / "var/lib/dpkg"
    for sub in ("updates", "info"):
        (admin / sub).mkdir(parents=True, exist_ok=True)
    for name in ("status", "available"):
        (admin / name).write_text("")
    trees = DPKG_ROOT / "trees"
    for i in range(PACKAGES):
        control = trees / f"p{i:04d}" / "DEBIAN"
        control.mkdir(parents=True, exist_ok=True)
        product = i // PACKAGES_PER_PRODUCT
        (control / "control").write_text(
            f"Package: zarvo-velmar-part{i % PACKAGES_PER_PRODUCT}-{product:03d}\n"
            f"Version: 2024.{product % 10}.{product}-{i % 7 + 1}\n"
            "Architecture: amd64\n"
            "Maintainer: Bench <bench@example.invalid>\n"
            f"Description: Zarvo Velmar product {product:03d}\n")
    # One shell for all builds and one dpkg call for all installs.
    script = ('set -e; mkdir -p debs; for tree in trees/*; do '
              'dpkg-deb --root-owner-group -Znone --build "$tree" "debs/${tree##*/}.deb" >/dev/null; done; '
              'dpkg --root=. --force-not-root --force-architecture --log=/dev/null -i debs/*.deb >/dev/null')
    subprocess.run(["sh", "-c", script], cwd=DPKG_ROOT, check=True)
    subprocess.run(["rm", "-rf", str(trees), str(DPKG_ROOT / "debs")], check=True)
    marker.write_text("")


def manifest(component, version, visible):
    return json.dumps({
        "visible": visible,
        "display": {"localized": [
            {"language": "de-de", "title": f"Velmar Komponente {component}", "description": "Komponente",
             "version": version},
            {"language": "en-us", "title": f"Velmar component {component}", "description": "A component",
             "version": version},
        ]},
    })


def make_installer_databases():
    marker = done_marker(INSTALLER_ROOT, f"{INSTALLERS}x{COMPONENTS}")
    if marker.exists():
        return
    print(f"building {INSTALLERS} installer databases into {INSTALLER_ROOT} (once)", flush=True)
    subprocess.run(["rm", "-rf", str(INSTALLER_ROOT)], check=True)
    for n in range(INSTALLERS):
        folder = INSTALLER_ROOT / f"installer-{n:02d}"
        folder.mkdir(parents=True)
        rows = [(f"velmar.{n:02d}.component{c:03d}", f"2024.1.{c}") for c in range(COMPONENTS)]
        with sqlite3.connect(folder / "packagemanager.db") as database:
            database.executescript("CREATE TABLE INSTALL_DIR (PATH TEXT); CREATE TABLE COMPONENT (ID TEXT, VERSION TEXT);")
            database.execute("INSERT INTO INSTALL_DIR (PATH) VALUES (?)", (f"/opt/zarvo/velmar-{n:02d}",))
            database.executemany("INSERT INTO COMPONENT (ID, VERSION) VALUES (?, ?)", rows)
        database.close()
        for c, (component, version) in enumerate(rows):
            entry = folder / "packagescache" / f"{component},v={version}"
            entry.mkdir(parents=True)
            # One in ten is hidden, as installers keep helper components.
            (entry / "manifest.json").write_text(manifest(component, version, c % 10 != 0))
    marker.write_text("")


def measure_inside():
    """Runs inside the namespace, where the fixture is at /var/zarvo."""
    env = b.environment(DPKG_ROOT=DPKG_ROOT)
    commands = b.side_by_side([
        b.Command("external commands alone", ["sh", "-c", f"{DPKG_LISTING}; {FIND_SEARCH}"], env=env, expect={0}),
        b.Command("checkhost --check velmar_app_check", checkhost_command(), env=env, expect={0, 1, 2, 3}),
        b.Command("gravik alone (for scale)", [b.GRAVIK], env=env, expect={0, 1, 2, 3}),
    ])
    external, checkhost, gravik = commands
    print(f"Product check at scale: {PACKAGES} packages, {INSTALLERS} installer databases of {COMPONENTS} "
          f"components, {b.RUNS} alternating rounds after a warm-up")
    b.print_table(commands)
    ratio = checkhost.wall / external.wall
    b.verdict("checkhost / external commands, wall time", ratio, "<= 2.0", ratio <= 2.0)
    print(f"CPU time, checkhost / external commands: {checkhost.cpu / external.cpu:.2f}")


def main():
    b.require(b.CHECKHOST, b.GRAVIK)
    if "--inside" in sys.argv:
        return measure_inside()
    prepare_only = "--prepare" in sys.argv
    if not prepare_only and not module_available():
        return 0
    make_dpkg_database()
    make_installer_databases()
    if prepare_only:
        return 0
    namespace = b.ROOT / "tests" / "support" / "namespace_run.sh"
    run = subprocess.run([str(namespace), "--bind", str(INSTALLER_ROOT), SYSTEM_FOLDER, "--",
                          sys.executable, os.path.abspath(__file__), "--inside"])
    return run.returncode


if __name__ == "__main__":
    sys.exit(main())
