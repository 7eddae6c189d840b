#!/usr/bin/env python3
"""checkhost's peak memory in each output form against the size of the
documents it reads: the tree view, --json, --brief and --brief --prometheus.

Two sets of documents, each run through every form:
- a product-shaped document of 100,000 product nodes (about 37 MB in
  json-c's pretty form), handed over by the test module that returns a
  file's text (tests/fakes/modules, kind "file");
- the GPU check's document with 2,000 devices behind each backend's
  stand-in driver (tests/fakes/levelzero and tests/fakes/opencl, as
  gpu_scale.py sets them up), the real GPU module loaded by checkhost;
- the same GPU document judged against an expect file of as many distinct
  rules as the expect file's size limit lets in (each naming a device, so
  each one is its own metric series);
- a small GPU document (2 devices per backend) judged against the same
  expect file: the rules' own cost, with no large document to hide it.

Judged by: checkhost's own peak (its process alone, VmHWM at its exit; the
checks run in processes of their own) at most 3 times the size of the
documents and the expect file together, in every form. checkhost has a
fixed cost that no input adds to (its libraries, json-c, SQLite; measured
in each form with a document of a few bytes and no expect file); with a
small document that alone is more than 3 times the input. Both are shown:
the peak over the input as it stands, and what the input adds to the fixed
cost over the input, which the verdict takes. Memory does not scatter like
time, so three rounds are enough.

    python3 bench/output_memory.py                  # this build's checkhost
    python3 bench/output_memory.py --checkhost PATH # another build's, same documents
"""
import argparse
import json
import subprocess
import sys

import benchlib as b
import gpu_scale

PRODUCTS = 100_000
GPU_DEVICES = 2000
SMALL_DEVICES = 2
EXPECT_LIMIT = 1 << 20  # the expect file's size limit (kMaxExpectFileBytes)
ROUNDS = 3
GOAL = 3.0

FILE_MODULE = b.BUILD / "tests" / "libfake_file.so"
GPU_MODULE = b.BUILD / "gpu" / "libgravik.so.0"


def product_document(count):
    """A document shaped as the product check writes one: a group node
    holding one node per product, each with a few nodes of its own."""
    products = {}
    for i in range(count):
        products[f"Velmar Product {i:06d}"] = {
            "RetVal": "INFO" if i % 50 else "WARNING",
            "Message": "" if i % 50 else "The product needs a newer driver",
            "Value": {
                "Version": {"RetVal": "INFO", "Value": f"2024.{i % 10}.{i}"},
                "Install path": {"RetVal": "INFO", "Value": f"/opt/zarvo/velmar/product-{i}"},
                "Source": {"RetVal": "INFO", "Value": "dpkg" if i % 2 else "installer"},
            },
        }
    document = {"Value": {"Velmar Products": {"RetVal": "INFO", "Value": products}}}
    # json-c's pretty form: two blanks a level, no blank after the colon.
    return json.dumps(document, indent=2, separators=(",", ":"))


def expect_file(path):
    """Distinct rules, as many as the size limit lets in; the largest
    file that checkhost reads."""
    lines, size = [], 0
    for i in range(EXPECT_LIMIT):
        line = f'opencl devices <= {i % 1000} name "GPU {i}"\n'
        if size + len(line) > EXPECT_LIMIT:
            break
        lines.append(line)
        size += len(line)
    path.write_text("".join(lines))
    return len(lines)


def gpu_environment(folder, devices):
    """The GPU check behind the stand-in drivers, with devices on each backend."""
    return b.environment(
        LZ_FAKE_DATA=gpu_scale.write_json(folder / f"level-zero-{devices}.json", gpu_scale.level_zero_data(devices)),
        ZE_ENABLE_ALT_DRIVERS=gpu_scale.LZ_DRIVER,
        FAKE_OPENCL_DATA=gpu_scale.write_json(folder / f"opencl-{devices}.json", gpu_scale.opencl_data(devices)),
        OCL_ICD_VENDORS=gpu_scale.OPENCL_ICD,
        ZES_ENABLE_SYSMAN=None, LZT_DEFAULT_DRIVER_IDX=None, LZ_FAKE_TRACE=None, FAKE_OPENCL_TRACE=None)


def gpu_document_size(env):
    return len(subprocess.run([str(b.GRAVIK)], env=env, capture_output=True).stdout)


def forms(checkhost, folder):
    prometheus = folder / "metrics.prom"
    return [
        ("tree", [checkhost, "--color", "never"]),
        ("--json", [checkhost, "--json"]),
        ("--brief", [checkhost, "--brief"]),
        ("--brief --prometheus", [checkhost, "--brief", "--prometheus", prometheus]),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--checkhost", default=str(b.CHECKHOST), help="the checkhost program to measure")
    args = parser.parse_args()
    b.require(args.checkhost, FILE_MODULE, GPU_MODULE, gpu_scale.LZ_DRIVER, gpu_scale.OPENCL_ICD)
    folder = b.WORK / "output-memory"
    folder.mkdir(parents=True, exist_ok=True)

    product_file = folder / f"products-{PRODUCTS}.json"
    if not product_file.exists():
        product_file.write_text(product_document(PRODUCTS))
    gpu_env = gpu_environment(folder, GPU_DEVICES)
    gpu_size = gpu_document_size(gpu_env)

    sets = [
        (f"product-shaped document, {PRODUCTS} products", product_file.stat().st_size,
         ["--module", FILE_MODULE], b.environment(FAKE_DOCUMENT_FILE=product_file)),
        (f"GPU document, {GPU_DEVICES} devices per backend", gpu_size, ["--module", GPU_MODULE], gpu_env),
    ]
    rules_file = folder / "expect"
    rules = expect_file(rules_file)
    sets.append((f"GPU document and an expect file of {rules} rules", gpu_size + rules_file.stat().st_size,
                 ["--module", GPU_MODULE, "--expect", rules_file], gpu_env))
    small_env = gpu_environment(folder, SMALL_DEVICES)
    small_size = gpu_document_size(small_env)
    sets.append((f"small GPU document ({SMALL_DEVICES} devices per backend) and the expect file of {rules} rules",
                 small_size + rules_file.stat().st_size, ["--module", GPU_MODULE, "--expect", rules_file], small_env))
    print(f"checkhost: {args.checkhost}; {ROUNDS} alternating rounds after a warm-up")

    # The fixed cost of each form: a document of a few bytes, no expect file.
    tiny_file = folder / "tiny.json"
    tiny_file.write_text('{"Value": {}}')
    fixed_commands = [b.Command(name, argv + ["--module", FILE_MODULE], env=b.environment(FAKE_DOCUMENT_FILE=tiny_file),
                                expect={0, 1, 2, 3})
                      for name, argv in forms(args.checkhost, folder)]
    b.side_by_side(fixed_commands, runs=ROUNDS)
    print("\nfixed cost: a document of a few bytes, no expect file")
    b.print_table(fixed_commands)
    fixed = {command.name: command.own_peak for command in fixed_commands}

    worst = worst_added = 0.0
    for label, size, modules, env in sets:
        commands = [b.Command(name, argv + modules, env=env, expect={0, 1, 2, 3})
                    for name, argv in forms(args.checkhost, folder)]
        b.side_by_side(commands, runs=ROUNDS)
        print(f"\n{label}: {size / 2**20:.2f} MiB")
        b.print_table(commands)
        for command in commands:
            if command.own_peak == 0:
                b.fail("the system refused to trace checkhost, so its own peak is unknown")
            ratio = command.own_peak * 1024 / size
            added = max(command.own_peak - fixed[command.name], 0) * 1024 / size
            worst = max(worst, ratio)
            worst_added = max(worst_added, added)
            print(f"  {command.name}: own peak / input {ratio:.2f}; above the fixed cost / input {added:.2f}")
    print()
    b.verdict("worst own peak over the size of the documents and the expect file", worst, f"<= {GOAL}", worst <= GOAL)
    b.verdict("worst own peak above the fixed cost over the size of the documents and the expect file", worst_added,
              f"<= {GOAL}", worst_added <= GOAL)


if __name__ == "__main__":
    sys.exit(main())
