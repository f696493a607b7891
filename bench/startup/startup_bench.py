#!/usr/bin/env python3
"""Start-up benchmark: the built client against a bare WebKitGTK window on the same page.

Starts each case in turn (A B C A B C ...) under startup_probe, which sees the program from
outside only (X events, the screen, /proc), and prints the medians of the time to the window
"Ostrevan" being mapped, the time to the first on-screen pixel of the accent colour #4f46e5 in it,
and the Pss of the whole process tree 2 s after that paint, with their ratios to each reference
case in the run. Run by hand after a build, from anywhere:

    bench/startup/startup_bench.py --runs 9
    bench/startup/startup_bench.py --runs 11 --cases reference,client-later,client-later-hardware

Without a display (no DISPLAY) it starts its own Xvfb; without a session bus, its own D-Bus.
Everything it starts is ended by process id when it ends.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
NAME = "^Ostrevan$"
COLOUR = "4f46e5"

# label: (what it is, how its directories are kept, command with {build} and {root}, extra env)
CASES = {
    "reference": ("bare window and web view, engine defaults", "reused",
                  ["{build}/bench/startup/startup_reference", "{root}/dist/index.html"], {}),
    "reference-software": ("the same, DMA-BUF renderer off (the client's software path)", "reused",
                           ["{build}/bench/startup/startup_reference", "{root}/dist/index.html"],
                           {"WEBKIT_DISABLE_DMABUF_RENDERER": "1"}),
    "reference-never": ("the same, hardware-acceleration policy never", "reused",
                        ["{build}/bench/startup/startup_reference", "--acceleration", "never",
                         "{root}/dist/index.html"], {}),
    "client-first": ("the client, fresh HOME and XDG directories each run", "fresh",
                     ["{build}/src/main/ostrevan-desktop"], {}),
    "client-later": ("the client, one set of directories for every run", "reused",
                     ["{build}/src/main/ostrevan-desktop"], {}),
    "client-first-hardware": ("the client, first start, renderer forced to the engine default",
                              "fresh", ["{build}/src/main/ostrevan-desktop"],
                              {"OSTREVAN_RENDERER": "hardware"}),
    "client-later-hardware": ("the client, later start, renderer forced to the engine default",
                              "reused", ["{build}/src/main/ostrevan-desktop"],
                              {"OSTREVAN_RENDERER": "hardware"}),
}
DEFAULT_CASES = "reference,reference-software,client-first,client-later"
FIGURES = [("map_ms", "window mapped (ms)"), ("paint_ms", "first paint (ms)"),
           ("pss_mib", "Pss (MiB)"), ("pss_anon_mib", "Pss anon (MiB)")]


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(ROOT / "build"), help="build directory")
    parser.add_argument("--runs", type=int, default=9, help="measured runs per case")
    parser.add_argument("--warmup", type=int, default=1, help="runs per case before, not counted")
    parser.add_argument("--cases", default=DEFAULT_CASES,
                        help="comma-separated, from: " + ", ".join(CASES))
    parser.add_argument("--settle-ms", type=int, default=2000, help="paint to memory sample")
    parser.add_argument("--timeout-ms", type=int, default=60000, help="give up on a run after")
    parser.add_argument("--out", help="folder for raw results and program output")
    arguments = parser.parse_args()
    arguments.cases = [case.strip() for case in arguments.cases.split(",") if case.strip()]
    unknown = [case for case in arguments.cases if case not in CASES]
    if unknown or arguments.runs < 1:
        parser.error("unknown case(s): " + ", ".join(unknown) if unknown else "--runs below 1")
    return arguments


class Session:
    """The display and session bus the runs share; ended by pid, whatever way the run ends."""

    def __init__(self, scratch):
        self.started = []
        self.environment = dict(os.environ)
        if not self.environment.get("DISPLAY"):
            self.environment["DISPLAY"] = self._start_xvfb(scratch)
        if not self.environment.get("DBUS_SESSION_BUS_ADDRESS"):
            self._start_bus(scratch)
        # Both kinds of program get the same quiet desktop: no accessibility bus, no dconf.
        self.environment.update({"GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1",
                                 "GSETTINGS_BACKEND": "memory"})

    def _start_xvfb(self, scratch):
        read_end, write_end = os.pipe()
        log = open(scratch / "xvfb.log", "wb")
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                 "1920x1080x24", "-nolisten", "tcp", "-noreset"],
                                pass_fds=[write_end], stdout=log, stderr=log)
        self.started.append(xvfb.pid)
        os.close(write_end)
        with os.fdopen(read_end) as display:
            number = display.readline().strip()
        if not number:
            sys.exit("startup_bench: Xvfb did not start (see %s)" % (scratch / "xvfb.log"))
        return ":" + number

    def _start_bus(self, scratch):
        runtime = scratch / "session-runtime"
        runtime.mkdir(mode=0o700)
        self.environment["XDG_RUNTIME_DIR"] = str(runtime)
        output = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1",
                                 "--print-pid=1"], capture_output=True, text=True, check=True,
                                env=self.environment).stdout.split()
        self.environment["DBUS_SESSION_BUS_ADDRESS"] = output[0]
        self.started.append(int(output[1]))

    def close(self):
        for pid in reversed(self.started):
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for pid in self.started:
            try:
                os.waitpid(pid, 0)
            except ChildProcessError:
                pass  # forked off by itself: not our child to reap


def user_directories(folder):
    """HOME and the XDG directories of one run under `folder`, created."""
    directories = {"HOME": folder / "home", "XDG_CONFIG_HOME": folder / "config",
                   "XDG_CACHE_HOME": folder / "cache", "XDG_DATA_HOME": folder / "data",
                   "XDG_STATE_HOME": folder / "state", "XDG_RUNTIME_DIR": folder / "runtime"}
    for path in directories.values():
        path.mkdir(parents=True, exist_ok=True, mode=0o700)
    return {key: str(path) for key, path in directories.items()}


def run_once(arguments, session, scratch, case, run):
    _, keeping, command, extra = CASES[case]
    folder = scratch / case / ("run-%d" % run if keeping == "fresh" else "kept")
    environment = dict(session.environment, **user_directories(folder), **extra)
    environment["STARTUP_PROBE_LOG"] = str(scratch / "logs" / ("%s.%d.log" % (case, run)))
    words = [word.format(build=arguments.build, root=ROOT) for word in command]
    probe = [str(Path(arguments.build) / "bench/startup/startup_probe"), "--name", NAME,
             "--colour", COLOUR, "--settle-ms", str(arguments.settle_ms),
             "--timeout-ms", str(arguments.timeout_ms), "--"]
    probed = subprocess.run(probe + words, env=environment, capture_output=True, text=True)
    output = probed.stdout
    if probed.stderr:
        print(probed.stderr.strip(), file=sys.stderr)
    if keeping == "fresh":
        shutil.rmtree(folder, ignore_errors=True)
    fields = dict(item.split("=", 1) for item in output.split() if "=" in item)
    return fields if fields.get("ok") == "1" else {"ok": "0", "reason": fields.get("reason", "probe-status-%d" % probed.returncode)}


def load_average():
    return Path("/proc/loadavg").read_text().split()[0]


def print_tables(arguments, results, loads):
    print("\n%d measured runs per case after %d warm-up, interleaved; load average %s to %s "
          "(%d CPUs)\n" % (arguments.runs, arguments.warmup, min(loads), max(loads),
                           os.cpu_count()))
    medians = {}
    print("| case | runs | " + " | ".join(title for _, title in FIGURES) + " |")
    print("| --- | ---: |" + " ---: |" * len(FIGURES))
    for case in arguments.cases:
        good = [fields for fields in results[case] if fields.get("ok") == "1"]
        medians[case] = {key: statistics.median(float(fields[key]) for fields in good)
                         for key, _ in FIGURES} if good else None
        cells = ["%.1f" % medians[case][key] if good else "-" for key, _ in FIGURES]
        print("| %s | %d | %s |" % (case, len(good), " | ".join(cells)))
    for base in (case for case in arguments.cases if case.startswith("reference")):
        if not medians[base]:
            continue
        print("\nratio to %s (%s)\n" % (base, CASES[base][0]))
        print("| case | " + " | ".join(title.split(" (")[0] for _, title in FIGURES) + " |")
        print("| --- |" + " ---: |" * len(FIGURES))
        for case in arguments.cases:
            if case == base or not medians[case]:
                continue
            cells = ["%.2f" % (medians[case][key] / medians[base][key]) for key, _ in FIGURES]
            print("| %s | %s |" % (case, " | ".join(cells)))


def main():
    arguments = parse_arguments()
    programs = {"{build}/bench/startup/startup_probe"}
    programs.update(CASES[case][2][0] for case in arguments.cases)
    for program in programs:
        if not Path(program.format(build=arguments.build)).exists():
            sys.exit("startup_bench: %s is not built" % program.format(build=arguments.build))
    scratch = Path(arguments.out or tempfile.mkdtemp(prefix="ostrevan-startup-"))
    (scratch / "logs").mkdir(parents=True, exist_ok=True)
    session = Session(scratch)
    results = {case: [] for case in arguments.cases}
    loads = [load_average()]
    try:
        with open(scratch / "raw.txt", "w") as raw:
            for run in range(1, arguments.warmup + arguments.runs + 1):
                warm = run <= arguments.warmup
                for case in arguments.cases:
                    fields = run_once(arguments, session, scratch, case, run)
                    line = "case=%s run=%d warmup=%d load1=%s %s" % (
                        case, run, warm, load_average(),
                        " ".join("%s=%s" % item for item in fields.items()))
                    raw.write(line + "\n")
                    print(line, file=sys.stderr)
                    if not warm:
                        results[case].append(fields)
                    loads.append(load_average())
                    time.sleep(0.3)
    finally:
        session.close()
    print_tables(arguments, results, loads)
    print("\nraw results and program output: %s" % scratch)


if __name__ == "__main__":
    main()
