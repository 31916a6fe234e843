#!/usr/bin/python3
"""CPU the editor costs while the user only reads it.

usage: measure.py PATH/TO/veilmark PATH/TO/samples [RUNS [PATH/TO/other-veilmark]]

Re-runs itself inside a private session bus and an Xvfb display with openbox, then for each
case starts the real executable with one image named on its command line, waits until the page
has loaded and scanned it, lets it settle and reads the CPU time (user + system, /proc/PID/stat)
of the app and of its web process over a fixed window. Each run is a fresh process. Prints one
line per run and a median per case, as % of one core.

With a second executable (say, a build of the previous commit), each run of a case measures
both, one after the other, so that a machine whose load changes meanwhile weighs on both alike.

Cases: the dashboard sample (regions whose outlines march) and a plain image made at run time
(no regions: nothing moves but the text cursor).
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app",
                                "shell", "tests"))
import session_harness as harness  # noqa: E402
from session_harness import wait_for  # noqa: E402

START_BOUND = 30.0
SCAN_BOUND = 120.0
# Seconds after the scan, so the page's fades and the first layout are over. The web engine's
# own fade of an overlay scrollbar is not: when the scan's rows first make the regions list
# overflow, its scrollbar shows for 2 s and then fades out over 3 s in 60 updates a second,
# about 0.5 s of CPU between the app and its web process (the dashboard sample's list
# overflows; with GTK_OVERLAY_SCROLLING=0 or the list's scrollbar hidden the burst is gone).
# That is part of what the user's first seconds after a scan cost, so the window includes it.
SETTLE = 2.0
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
    with open(path, "wb") as f:
        f.write(harness.encode_png(width, height, row * height, 9))


def cpu_seconds(pid):
    fields = harness.stat_fields(pid)
    # utime and stime are the 14th and 15th fields; fields[0] here is the 3rd (state).
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def web_process(pid):
    """The web content process the app started (a direct child named WebKitWebProcess)."""
    for child in harness.children(pid):
        try:
            with open("/proc/%d/comm" % child) as f:
                name = f.read().strip()
        except OSError:
            continue
        if name.startswith("WebKitWebProces"):
            return child
    return None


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

    web = None
    try:
        line = harness.eval_line(lambda: harness.read_trace(trace_path), START_BOUND + SCAN_BOUND)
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
        harness.stop(app, 10)
        if web is not None:
            wait_for(lambda: not os.path.exists("/proc/%d" % web), 10)


def inner(exe, samples, runs, other=None):
    builds = [("", exe)] if other is None else [("this: ", exe), ("other: ", other)]
    work = tempfile.mkdtemp(prefix="veilmark-idle-")
    env = harness.session_env(work)

    dashboard = os.path.join(work, "dashboard.png")
    shutil.copy(os.path.join(samples, "dashboard-secrets.png"), dashboard)
    plain = os.path.join(work, "plain.png")
    plain_png(plain)

    wm = harness.window_manager(env)
    status = 0
    try:
        time.sleep(0.5)
        for name, image in (("dashboard (regions marching)", dashboard),
                            ("plain image (no regions)", plain)):
            totals = {label: [] for label, _ in builds}
            for run in range(runs):
                for label, build in builds:
                    got = measure_once(build, image, env, work)
                    if got is None:
                        status = 1
                        continue
                    app_pct, web_pct, result = got
                    totals[label].append((app_pct, web_pct))
                    print("%-38s run %d: app %5.1f %%  web %5.1f %%  together %5.1f %%"
                          "  (%d regions, %d marching)" %
                          (label + name, run + 1, app_pct, web_pct, app_pct + web_pct,
                           result["regions"], result["marching"]), flush=True)
            for label, got in totals.items():
                if got:
                    print("%-38s median: app %5.1f %%  web %5.1f %%  together %5.1f %%" %
                          (label + name, statistics.median(a for a, _ in got),
                           statistics.median(w for _, w in got),
                           statistics.median(a + w for a, w in got)), flush=True)
    finally:
        harness.end_session(wm, work)
    return status


def outer(exe, samples, runs, other=None):
    if not harness.require_tools(("dbus-run-session", "xvfb-run", "openbox"), sys.stderr):
        return 1
    args = [os.path.abspath(exe), os.path.abspath(samples), str(runs)]
    if other is not None:
        args.append(os.path.abspath(other))
    return harness.run_in_session(__file__, args)


def main():
    if len(sys.argv) in (5, 6) and sys.argv[1] == harness.INNER_FLAG:
        return inner(sys.argv[2], sys.argv[3], int(sys.argv[4]), *sys.argv[5:])
    if len(sys.argv) not in (3, 4, 5):
        print(__doc__)
        return 2
    return outer(sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) >= 4 else 3,
                 *sys.argv[4:])


if __name__ == "__main__":
    sys.exit(main())
