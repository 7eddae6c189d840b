#!/usr/bin/env python3
"""Replay of large captures: peak memory and time of `gravik --replay` (and
`checkhost --replay` of the largest), and the size of the document each
gives, against the capture's size.

The captures are made here from one capture of the stand-in drivers (made
with `gravik --capture` behind the real loaders):
  calls-N    N OpenCL devices, each asked all its questions: about 63 MB and
             480,000 calls at the largest, as a capture of a very large
             machine would be;
  handles    one platform listing 65,536 devices, each asked one question
             (the most handles a capture may hold, at the least a capture
             holds of each).

OLD_GRAVIK=path/to/gravik (with its replay drivers beside it) measures an
earlier build alongside, for before-and-after figures.
"""
import json
import os
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from benchlib import BUILD, CHECKHOST, GRAVIK, ROOT, WORK, measure, require  # noqa: E402

OPENCL_ICD = BUILD / "tests" / "fakes" / "opencl" / "icd" / "libFakeOpenCLIcd.so"
LZ_DRIVER = BUILD / "tests" / "fakes" / "levelzero" / "driver" / "liblz_fake_driver.so"
ROUNDS = max(1, int(os.environ.get("BENCH_RUNS", "3")) // 2)



def base_capture():
    path = WORK / "replay-base.json"
    env = {k: v for k, v in os.environ.items() if not k.startswith(("OCL_", "ZE", "LZ", "GRAVIK", "FAKE"))}
    env.update(OCL_ICD_VENDORS=str(OPENCL_ICD), FAKE_OPENCL_DATA=str(ROOT / "tests/fixtures/opencl/all_properties.json"),
               ZE_ENABLE_ALT_DRIVERS=str(LZ_DRIVER), LZ_FAKE_DATA=str(ROOT / "tests/fixtures/levelzero/one-gpu.json"))
    subprocess.run([str(GRAVIK), "--capture", str(path)], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return path.read_text()


def with_devices(text, devices, asked):
    """The capture with its one OpenCL device made devices, each asked what
    device 0 was asked when asked is true, else one question each (the least
    a capture may hold of a handle it lists)."""
    capture = json.loads(text)
    calls = []
    for call in capture["calls"]:
        device_question = call["entry"] == "clGetDeviceInfo"
        if call["entry"] == "clGetDeviceIDs" and call["object"] == 0:
            if call["buffer"]:
                call.update(size=devices, handles=list(range(devices)))
            else:
                call["sizeReturned"] = devices
        if not device_question:
            calls.append(call)
        elif asked:
            calls.extend(dict(call, object=device) for device in range(devices))
    if not asked:
        calls.extend({"entry": "clGetDeviceInfo", "object": device, "param": 0, "size": 0, "buffer": False,
                      "wantsSize": False, "result": -30} for device in range(devices))
    capture["calls"] = calls
    return json.dumps(capture, separators=(",", ":")).replace(',{"entry"', ',\n{"entry"')


def row(name, program, capture, own_kib):
    times, peaks = [], []
    for _ in range(ROUNDS):
        wall, rss, status, _cpu, _own = measure([program, "--replay", capture])
        times.append(wall)
        peaks.append(rss)
    document = subprocess.run([str(program), "--replay", str(capture)], capture_output=True).stdout
    size = capture.stat().st_size
    peak = sorted(peaks)[len(peaks) // 2]
    beyond = max(0, peak - own_kib) * 1024 / size
    print(f"| {name} | {size / 1e6:.1f} MB | {sorted(times)[len(times) // 2]:.2f} s | {peak / 1024:.0f} MiB | "
          f"{beyond:.2f} | {len(document) / size:.1f} | {status} |")


def main():
    require(GRAVIK, CHECKHOST, OPENCL_ICD, LZ_DRIVER)
    WORK.mkdir(parents=True, exist_ok=True)
    base = base_capture()
    captures = {}
    for devices in (470, 1880, 7520):
        path = WORK / f"replay-calls-{devices}.json"
        path.write_text(with_devices(base, devices, True))
        captures[f"calls-{devices}"] = path
    path = WORK / "replay-handles.json"
    path.write_text(with_devices(base, 65536, False))
    captures["handles"] = path
    (WORK / "replay-small.json").write_text(base)
    programs = [("gravik", GRAVIK)]
    if os.environ.get("OLD_GRAVIK"):
        programs.insert(0, ("old gravik", Path(os.environ["OLD_GRAVIK"])))
    print(f"load average {os.getloadavg()[0]:.1f}; rounds {ROUNDS}\n")
    print("| run | capture | time | peak RSS | (peak - own) / capture | document / capture | exit |")
    print("|---|---|---|---|---|---|---|")
    for label, program in programs:
        own = measure([program, "--replay", WORK / "replay-small.json"])[1]
        for name, capture in captures.items():
            calls = capture.read_text().count('"entry"')
            row(f"{label} {name} ({calls} calls)", program, capture, own)
    own = measure([CHECKHOST, "--replay", WORK / "replay-small.json"])[1]
    row("checkhost calls-7520", CHECKHOST, captures["calls-7520"], own)


if __name__ == "__main__":
    main()
