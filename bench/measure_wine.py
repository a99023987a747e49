"""The real program's cost of measuring, run by bench/measure_wine.sh in a Wine session of its own: the 64-bit
Brantor.exe starts 50 recorders with Measure and then without, and Brantor's processor time is read from its
own process (the one this script started: Wine runs the program in the loader's process) while it ends, as a
zombie that has not been waited for still shows its times in /proc/<pid>/stat. Prints figures only."""

import os
import shutil
import subprocess
import time

WORK = os.environ["BRANTOR_BENCH_WORK"]
WINE = os.environ["BRANTOR_BENCH_WINE"]
BUILD = os.environ["BRANTOR_BENCH_BUILD"]
MEASURE = int(os.environ.get("BRANTOR_BENCH_MEASURE", "60"))
TASKS = 50
TICKS = os.sysconf("SC_CLK_TCK")


def windows(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def own_times(pid):
    """User and kernel time of the process in ms, and whether it has ended (a zombie)."""
    with open(f"/proc/{pid}/stat") as file:
        fields = file.read().rsplit(")", 1)[1].split()
    # After the name: state, then user time 12th and kernel time 13th, in clock ticks.
    return (int(fields[11]) + int(fields[12])) * 1000 // TICKS, fields[0] == "Z"


def run(measure):
    """Brantor's processor time (ms) and the run's length (ms) for 50 recorders with this Measure."""
    folder = os.path.join(WORK, f"measure{measure}")
    os.makedirs(folder)
    exe = os.path.join(folder, "Brantor.exe")
    shutil.copy(os.path.join(BUILD, "src", "Brantor.exe"), exe)
    recorder = windows(os.path.join(BUILD, "tests", "e2e", "recorder.exe"))
    records = windows(os.path.join(folder, "records.txt"))
    # The recorders outlive the span, so that every program is measured for the whole of it.
    life_ms = (MEASURE + 20) * 1000
    lines = ["[Config]", f"Measure={measure}", "RunReport=1"]
    for n in range(1, TASKS + 1):
        lines += [f"[App{n}]", f'CmdLine="{recorder}" "{records}" t{n} {life_ms}', "StartDelay=0"]
    definition = os.path.join(folder, "tasks.sdf")
    with open(definition, "w", newline="\r\n") as file:
        file.write("\n".join(lines) + "\n")
    began = time.monotonic()
    process = subprocess.Popen([WINE, exe, windows(definition)], cwd=folder, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    spent = 0
    while True:
        try:
            spent, ended = own_times(process.pid)
        except (OSError, IndexError):
            break  # the process was waited for elsewhere: the last reading stands
        if ended:
            break
        time.sleep(0.1)
    length = (time.monotonic() - began) * 1000
    process.wait()
    # Each run's recorders end by themselves; the next run starts on a machine without them.
    ends = os.path.join(folder, "records.txt.ends")
    deadline = time.monotonic() + MEASURE + 120
    while time.monotonic() < deadline:
        if os.path.exists(ends) and len(open(ends).read().split()) >= TASKS:
            break
        time.sleep(1)
    return spent, length


def main():
    measured, span = run(MEASURE)
    unmeasured, _ = run(0)
    print(f"{TASKS} programs measured for {MEASURE} s under Wine: run {span:.0f} ms, Brantor's processor time "
          f"{measured} ms, without Measure {unmeasured} ms")
    print(f"measure overhead: {(measured - unmeasured) / span:.5f}")


if __name__ == "__main__":
    main()
