#!/usr/bin/env python3
"""GPU check at scale: 1, 16 and 128 devices behind one stand-in Level Zero
driver (tests/fakes/levelzero, behind Debian's loader) and one stand-in
OpenCL platform (tests/fakes/opencl, behind Debian's ICD loader).

Judged by: the cost per added device, from 1 to 16 and from 16 to 128
devices, constant within 20 percent (growth is linear); and the 128-device
run under twice the peak memory of the 1-device run. The peak is the check's
own process: the dpkg listing it runs for the loader version is larger than
the check itself at one device and would hide its growth.
"""
import json
import subprocess
import sys

import benchlib as b

DEVICE_COUNTS = (1, 16, 128)
LZ_DRIVER = b.BUILD / "tests/fakes/levelzero/driver/liblz_fake_driver.so"
OPENCL_ICD = b.BUILD / "tests/fakes/opencl/icd/libFakeOpenCLIcd.so"


def level_zero_device(index):
    return {
        "properties": {
            "type": 1, "name": f"Bench GPU {index}", "vendorId": "0x1234", "deviceId": "0x56c1", "flags": 1,
            "coreClockRate": 1300, "maxMemAllocSize": 8589934592, "maxHardwareContexts": 65536,
            "numThreadsPerEU": 8, "physicalEUSimdWidth": 8, "numEUsPerSubslice": 16, "numSubslicesPerSlice": 8,
            "numSlices": 4, "timerResolution": 38400000, "timestampValidBits": 36, "kernelTimestampValidBits": 32,
            "uuid": [134, 128, 0, 0, 193, 86, 0, 0, 0, 0, 0, 0, 0, 0, index // 256, index % 256],
        },
        "compute": {
            "maxTotalGroupSize": 1024, "maxGroupSizeX": 1024, "maxGroupSizeY": 1024, "maxGroupSizeZ": 64,
            "maxGroupCountX": 4294967295, "maxGroupCountY": 4294967295, "maxGroupCountZ": 4294967295,
            "maxSharedLocalMemory": 65536, "numSubGroupSizes": 3,
        },
        "frequencyDomains": [{"min": 300.0, "max": 1299.99}, {"min": 100.0, "max": 5000.0}],
        "memoryModules": [{"maxBandwidth": 536870912000}],
        "pci": {"maxBandwidth": 31504000000},
    }


def level_zero_data(devices):
    return {"drivers": [{
        "apiVersion": "0x00010003", "driverVersion": "0x01034a2b", "ipcFlags": 3,
        "uuid": list(range(16)),
        "extensions": [{"name": "ZE_extension_float_atomics", "version": "0x00010000"}],
        "devices": [level_zero_device(i) for i in range(devices)],
    }]}


def opencl_data(devices):
    # Every other parameter takes the stand-in's fallback: a plausible GPU.
    return {"platforms": [{
        "CL_PLATFORM_NAME": "Bench Platform",
        "devices": [{"CL_DEVICE_NAME": f"Bench GPU {i}", "CL_DEVICE_MAX_WORK_ITEM_SIZES": [1024, 512, 64]}
                    for i in range(devices)],
    }]}


def write_json(path, data):
    path.write_text(json.dumps(data))
    return path


def main():
    b.require(b.GRAVIK, LZ_DRIVER, OPENCL_ICD)
    folder = b.WORK / "gpu-scale"
    folder.mkdir(parents=True, exist_ok=True)
    commands = []
    for n in DEVICE_COUNTS:
        env = b.environment(
            LZ_FAKE_DATA=write_json(folder / f"level-zero-{n}.json", level_zero_data(n)),
            ZE_ENABLE_ALT_DRIVERS=LZ_DRIVER,
            FAKE_OPENCL_DATA=write_json(folder / f"opencl-{n}.json", opencl_data(n)),
            OCL_ICD_VENDORS=OPENCL_ICD,
            ZES_ENABLE_SYSMAN=None, LZT_DEFAULT_DRIVER_IDX=None, LZ_FAKE_TRACE=None, FAKE_OPENCL_TRACE=None)
        commands.append(b.Command(f"gravik, {n} device(s) per driver and platform", [b.GRAVIK], env=env,
                                  expect={0, 1, 2, 3}))
    check_devices_reported(commands[-1], DEVICE_COUNTS[-1])

    b.side_by_side(commands)
    print(f"GPU check at scale with the stand-in drivers, {b.RUNS} alternating rounds after a warm-up")
    b.print_table(commands)
    one, sixteen, many = commands
    low = (sixteen.wall - one.wall) / (DEVICE_COUNTS[1] - DEVICE_COUNTS[0])
    high = (many.wall - sixteen.wall) / (DEVICE_COUNTS[2] - DEVICE_COUNTS[1])
    print(f"cost per added device: {low * 1e6:.0f} us from 1 to 16, {high * 1e6:.0f} us from 16 to 128")
    cpu_low = (sixteen.cpu - one.cpu) / (DEVICE_COUNTS[1] - DEVICE_COUNTS[0])
    cpu_high = (many.cpu - sixteen.cpu) / (DEVICE_COUNTS[2] - DEVICE_COUNTS[1])
    print(f"CPU time per added device: {cpu_low * 1e6:.0f} us from 1 to 16, {cpu_high * 1e6:.0f} us from 16 to 128"
          f" (ratio {cpu_high / cpu_low:.2f})")
    b.verdict("per-device cost, 16..128 over 1..16", high / low, "0.8 .. 1.2", 0.8 <= high / low <= 1.2)
    if one.own_peak == 0:
        b.fail("the system refused to trace the check, so its own peak is unknown")
    b.verdict("own peak memory, 128 devices over 1 device", many.own_peak / one.own_peak, "< 2.0",
              many.own_peak < 2 * one.own_peak)
    print_instructions_per_device(commands)


def print_instructions_per_device(commands):
    """Wall and CPU time also carry the memory hierarchy's growing cost; the
    instruction count shows whether the check's own work grows linearly."""
    counts = b.instructions_or_none(commands, "instructions per added device")
    if counts is None:
        return
    low = (counts[1] - counts[0]) / (DEVICE_COUNTS[1] - DEVICE_COUNTS[0])
    high = (counts[2] - counts[1]) / (DEVICE_COUNTS[2] - DEVICE_COUNTS[1])
    print(f"instructions per added device (callgrind): {low / 1e6:.3f} M from 1 to 16, {high / 1e6:.3f} M "
          f"from 16 to 128 (ratio {high / low:.3f})")


def check_devices_reported(command, devices):
    """A benchmark of a check that quietly saw no device measures nothing:
    the last device must show up under both backends."""
    out = subprocess.run([str(b.GRAVIK)], env=command.env, capture_output=True, text=True).stdout
    if out.count(f'"Device # {devices - 1}"') < 2:
        b.fail(f"gravik does not report {devices} devices under both backends; is the stand-in set up?")


if __name__ == "__main__":
    sys.exit(main())
