#!/usr/bin/python3
"""CPU the editor costs while the user only reads it.

usage: measure.py PATH/TO/veilmark PATH/TO/samples [RUNS]

Re-runs itself inside a private session bus and an Xvfb display with openbox, then for each
case starts the real executable with one image named on its command line, waits until the page
has loaded and scanned it, lets it settle and reads the CPU time (user + system, /proc/PID/stat)
of the app and of its web process over a fixed window. Each run is a fresh process. Prints one
line per run and a median per case, as % of one core.

Cases: the dashboard sample (regions whose outlines march) and a plain image made at run time
(no regions: nothing moves but the text cursor).
"""

import json
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

INNER_FLAG = "--inside-session"
SCREEN = "1600x1000x24"
START_BOUND = 30.0
SCAN_BOUND = 120.0
SETTLE = 2.0  # seconds after the scan, so fades and the first layout are over
WINDOW = 10.0  # seconds measured
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

# Runs in the page once it loaded: answers when the image named on the command line is loaded
# and scanned (the page is loading until its first scan has ended), with how many regions it
# left and how many of them march. `state` is app.js's own top-level binding.
EVAL_SCRIPT = r"""
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const deadline = Date.now() + %d;
const scanned = () => !!state.img && !state.loading && !state.processing;
while (!scanned() && Date.now() < deadline) await sleep(50);
return {scanned: scanned(),
        regions: state.regions.length,
        marching: state.regions.filter((r) => !r.is_protected).length};
""" % int(SCAN_BOUND * 1000)


def plain_png(path, width=1400, height=900):
    """An opaque image of one colour: nothing for the scan to find."""
    row = b"\x00" + bytes((238, 240, 243)) * width

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(row * height, 9)) + chunk(b"IEND", b""))


def stat_fields(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()


def cpu_seconds(pid):
    fields = stat_fields(pid)
    # utime and stime are the 14th and 15th fields; fields[0] here is the 3rd (state).
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def web_process(pid):
    """The web content process the app started (a direct child named WebKitWebProcess)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % entry) as f:
                name = f.read().strip()
            parent = int(stat_fields(int(entry))[1])
        except (OSError, ValueError, IndexError):
            continue
        if parent == pid and name.startswith("WebKitWebProces"):
            return int(entry)
    return None


def wait_for(predicate, bound, interval=0.1):
    deadline = time.monotonic() + bound
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)


def measure_once(exe, image, env, work):
    """(app %, web %, eval result) for one fresh start with `image`, or None on failure."""
    trace_path = os.path.join(work, "trace.log")
    eval_path = os.path.join(work, "eval.js")
    if os.path.exists(trace_path):
        os.remove(trace_path)
    with open(eval_path, "w") as f:
        f.write(EVAL_SCRIPT)
    app_env = dict(env, VEILMARK_TEST_TRACE=trace_path, VEILMARK_TEST_EVAL=eval_path)
    app = subprocess.Popen([exe, image], env=app_env, cwd=work, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)

    def trace():
        try:
            with open(trace_path) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    web = None
    try:
        line = wait_for(lambda: next((l for l in trace() if l.startswith("eval ")), None),
                        START_BOUND + SCAN_BOUND)
        if not line or line.startswith("eval error"):
            print("  the page never reported a finished scan: %s" % line, file=sys.stderr)
            return None
        result = json.loads(line[5:])
        if not result.get("scanned"):
            print("  the scan did not finish in time", file=sys.stderr)
            return None
        web = web_process(app.pid)
        if web is None:
            print("  no web process found", file=sys.stderr)
            return None
        time.sleep(SETTLE)
        app0, web0, t0 = cpu_seconds(app.pid), cpu_seconds(web), time.monotonic()
        time.sleep(WINDOW)
        app1, web1, t1 = cpu_seconds(app.pid), cpu_seconds(web), time.monotonic()
        wall = t1 - t0
        return 100.0 * (app1 - app0) / wall, 100.0 * (web1 - web0) / wall, result
    finally:
        app.terminate()
        try:
            app.wait(timeout=10)
        except subprocess.TimeoutExpired:
            app.kill()
            app.wait()
        if web is not None:
            wait_for(lambda: not os.path.exists("/proc/%d" % web), 10)


def inner(exe, samples, runs):
    work = tempfile.mkdtemp(prefix="veilmark-idle-")
    home = os.path.join(work, "home")
    runtime = os.path.join(work, "run")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ)
    env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_RUNTIME_DIR=runtime,
               NO_AT_BRIDGE="1")
    for key in ("VEILMARK_TEST_TRACE", "VEILMARK_TEST_EVAL", "WAYLAND_DISPLAY"):
        env.pop(key, None)

    dashboard = os.path.join(work, "dashboard.png")
    shutil.copy(os.path.join(samples, "dashboard-secrets.png"), dashboard)
    plain = os.path.join(work, "plain.png")
    plain_png(plain)

    wm = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    status = 0
    try:
        time.sleep(0.5)
        for name, image in (("dashboard (regions marching)", dashboard),
                            ("plain image (no regions)", plain)):
            totals = []
            for run in range(runs):
                got = measure_once(exe, image, env, work)
                if got is None:
                    status = 1
                    continue
                app_pct, web_pct, result = got
                totals.append((app_pct, web_pct))
                print("%-30s run %d: app %5.1f %%  web %5.1f %%  together %5.1f %%"
                      "  (%d regions, %d marching)" %
                      (name, run + 1, app_pct, web_pct, app_pct + web_pct, result["regions"],
                       result["marching"]), flush=True)
            if totals:
                print("%-30s median: app %5.1f %%  web %5.1f %%  together %5.1f %%" %
                      (name, statistics.median(a for a, _ in totals),
                       statistics.median(w for _, w in totals),
                       statistics.median(a + w for a, w in totals)), flush=True)
    finally:
        wm.terminate()
        wm.wait()
        shutil.rmtree(work, ignore_errors=True)
    return status


def outer(exe, samples, runs):
    for tool in ("dbus-run-session", "xvfb-run", "openbox"):
        if shutil.which(tool) is None:
            print("missing tool: " + tool, file=sys.stderr)
            return 1
    command = ["dbus-run-session", "--", "xvfb-run", "-a", "-s", "-screen 0 " + SCREEN,
               sys.executable, os.path.abspath(__file__), INNER_FLAG, os.path.abspath(exe),
               os.path.abspath(samples), str(runs)]
    return subprocess.run(command, stdin=subprocess.DEVNULL).returncode


def main():
    if len(sys.argv) == 5 and sys.argv[1] == INNER_FLAG:
        return inner(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    if len(sys.argv) not in (3, 4):
        print(__doc__)
        return 2
    return outer(sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) == 4 else 3)


if __name__ == "__main__":
    sys.exit(main())
