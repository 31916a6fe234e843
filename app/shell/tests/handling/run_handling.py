#!/usr/bin/python3
"""The desktop executable as a user handles it, on a virtual display.

usage: run_handling.py PATH/TO/veilmark PATH/TO/samples

Re-runs itself inside a private session bus and an Xvfb display with a window manager and
drives the real executable with the smoke test's helpers: without a session bus the missing
single-instance check is reported on standard error; a file whose name is not UTF-8 text,
named on the command line, handed over by a second launch or dropped, is reported on the page;
no script, key or mouse button reloads or navigates the page, and neither the right button nor
the menu keys open a menu; the mapping's save dialog is titled for what it saves; a quit during
a long scan takes the window away at once, and the process ends when the scan lets it.
"""

import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import session_harness as harness  # noqa: E402
from session_harness import check  # noqa: E402

SAMPLE = "dashboard-secrets.png"
LARGE = "5464x3072"  # a large screenshot: its scan takes seconds
START_BOUND = 30.0  # generous: two cores may be busy building
STEP_BOUND = 15.0
SCAN_BOUND = 120.0
GONE_BOUND = 1.5  # from the quit click until the window is off the screen
NOT_UTF8 = "The chosen file's name is not UTF-8 text"
LATIN1_NAME = b"caf\xe9.png"

# Runs in the page after it loaded. Before each stage that needs the test's hand it sends a
# refused request whose name marks the stage in the trace; it ends by opening the mapping's save
# dialog without waiting for it.
EVAL_SCRIPT = r"""
const invoke = window.__VEILMARK__.core.invoke;
const mark = (name) => invoke(name).catch(() => null);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const status = () => document.getElementById('status-line').textContent;
const shows = async (text) => {
  const deadline = Date.now() + 10000;
  while (status() !== text && Date.now() < deadline) await sleep(50);
  return status();
};
const out = {};
out.commandLine = await shows(%(text)s);

// A page that went anywhere would lose this mark (and this script with it).
window.handlingMark = 'kept';
location.reload();
await sleep(300);
history.go(0);
await sleep(300);
location.assign('veilmark://app/index.html');
await sleep(300);
out.mark = window.handlingMark;

setStatus('-');
await mark('handling_hand_over');
out.handOver = await shows(%(text)s);
setStatus('-');
await mark('handling_drop');
out.drop = await shows(%(text)s);
exportMapping();
return out;
""" % {"text": json.dumps(NOT_UTF8)}

# Marks the stage once the page has asked for the scan of the image it opened at start.
SCANNING_SCRIPT = r"""
while (!state.processing) await new Promise((resolve) => setTimeout(resolve, 20));
await window.__VEILMARK__.core.invoke('handling_scanning').catch(() => null);
return true;
"""

# Keys and mouse buttons that browsers bind to reloading and to going back or forward.
NAVIGATION_KEYS = ["F5", "ctrl+r", "ctrl+shift+r", "shift+F5", "alt+Left", "alt+Right",
                   "BackSpace", "XF86Back", "XF86Forward", "XF86Reload", "XF86Refresh"]
NAVIGATION_BUTTONS = ["8", "9"]

def own_windows():
    """Mapped windows of the executable, its menus included (they carry its class)."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "veilmark"],
                         capture_output=True, text=True)
    return out.stdout.split()


class App:
    """One run of the executable with its trace."""

    def __init__(self, exe, args, env, cwd, eval_path=None):
        self.trace_path = os.path.join(cwd, "trace-%d.log" % time.monotonic_ns())
        app_env = dict(env, VEILMARK_TEST_TRACE=self.trace_path)
        if eval_path:
            app_env["VEILMARK_TEST_EVAL"] = eval_path
        self.process = subprocess.Popen([exe] + args, env=app_env, cwd=cwd,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def trace(self):
        return harness.read_trace(self.trace_path)

    def quit(self, watcher, registered):
        """Quits through the tray menu of the item it registered (after `registered` others)."""
        if not harness.wait_for(lambda: len(watcher.items) > registered, STEP_BOUND):
            return False
        return harness.Menu(*watcher.items[registered]).click_label("Quit Veilmark")

    def end(self):
        harness.kill(self.process)


def no_session_bus(exe, env, work):
    """Without a session bus (and without a display) the missing check is on stderr."""
    bus_less = dict(env, DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(work, "no-bus"))
    bus_less.pop("DISPLAY", None)
    done = subprocess.run([exe], env=bus_less, capture_output=True, text=True,
                          timeout=STEP_BOUND)
    check("no single-instance check" in done.stderr,
          "no session bus: the missing single-instance check is on stderr (%r)" % done.stderr)
    check(done.returncode == 101, "no session bus, no display: status 101 (%d)" %
          done.returncode)


def names_and_navigation(watcher, exe, env, work):
    latin1_path = os.path.join(os.fsencode(work), LATIN1_NAME)
    with open(latin1_path, "wb") as f:
        f.write(harness.png_bytes(30, 20))
    eval_path = os.path.join(work, "eval.js")
    with open(eval_path, "w") as f:
        f.write(EVAL_SCRIPT)

    app = App(exe, [LATIN1_NAME], env, work, eval_path)

    def reached(stage):
        return harness.wait_for(lambda: "command %s error" % stage in app.trace(), STEP_BOUND)

    try:
        check(harness.wait_for(lambda: "ready" in app.trace(), START_BOUND), "the page loaded")

        if check(reached("handling_hand_over"), "the page waits for a hand-over"):
            second = subprocess.run([exe, LATIN1_NAME], env=env, cwd=work, capture_output=True,
                                    timeout=STEP_BOUND)
            check(second.returncode == 0, "the second launch exits 0 (%d)" % second.returncode)

        windows = harness.visible_windows()
        if check(reached("handling_drop") and len(windows) == 1, "the page waits for a drop"):
            uri = "file://" + urllib.parse.quote(latin1_path)
            check(harness.drag_file(env, uri, windows[0]), "the drag was made")

        result = harness.eval_result(harness.eval_line(app.trace, STEP_BOUND + 10))
        for road, key in (("on the command line", "commandLine"),
                          ("handed over by a second launch", "handOver"), ("dropped", "drop")):
            check(result.get(key) == NOT_UTF8,
                  "a file %s whose name is not UTF-8 is reported on the page (%r)" %
                  (road, result.get(key)))
        check(result.get("mark") == "kept",
              "reload, history and navigation from the page leave it in place (%s)" %
              result.get("mark"))
        check("command open_image ok" not in app.trace() and
              "command open_image error" not in app.trace(), "no file was opened")

        # The mapping's save dialog, opened by the page's own flow, names what it saves.
        dialogs = harness.wait_for(lambda: harness.visible_windows("Export session mapping"),
                                 STEP_BOUND)
        check(dialogs, "the mapping's save dialog is titled \"Export session mapping\"")
        if dialogs:
            subprocess.run(["xdotool", "windowactivate", "--sync", dialogs[0]])
            time.sleep(0.3)
            subprocess.run(["xdotool", "key", "Escape"])
            check(harness.wait_for(lambda: not harness.visible_windows("Export session mapping"),
                                 STEP_BOUND), "the dialog closed")

        # Keys, mouse buttons and the right button over the page.
        windows = harness.wait_for(harness.visible_windows, STEP_BOUND)
        if check(windows, "the window is shown"):
            subprocess.run(["xdotool", "windowactivate", "--sync", windows[0]])
            time.sleep(0.3)
            x, y, w, h = harness.window_geometry(windows[0])
            subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h * 3 // 4)])
            for key in NAVIGATION_KEYS:
                subprocess.run(["xdotool", "key", key])
                time.sleep(0.1)
            for button in NAVIGATION_BUTTONS:
                subprocess.run(["xdotool", "click", button])
                time.sleep(0.1)
            for trigger in (["click", "3"], ["key", "shift+F10"], ["key", "Menu"]):
                before = own_windows()
                subprocess.run(["xdotool"] + trigger)
                time.sleep(0.7)
                menus = len(set(own_windows()) - set(before))
                check(menus == 0, "%s opens no menu (%d)" % (" ".join(trigger), menus))
                if menus:
                    subprocess.run(["xdotool", "key", "Escape"])
            loads = app.trace().count("ready")
            check(loads == 1, "no key or mouse button reloads the page (%d loads)" % loads)

        check(app.quit(watcher, 0), "quit from the tray")
        status = harness.wait_status(app.process, STEP_BOUND)
        check(status == 0, "the process quits with 0 (%s)" % status)
    finally:
        app.end()


def quit_during_scan(watcher, exe, env, work, samples):
    large = os.path.join(work, "large.png")
    subprocess.run(["convert", os.path.join(samples, SAMPLE), "-write", "mpr:tile", "+delete",
                    "-size", LARGE, "tile:mpr:tile", large], check=True, timeout=STEP_BOUND * 4)
    eval_path = os.path.join(work, "scanning.js")
    with open(eval_path, "w") as f:
        f.write(SCANNING_SCRIPT)
    registered = len(watcher.items)
    app = App(exe, [os.path.basename(large)], env, work, eval_path)
    try:
        check(harness.wait_for(lambda: "command handling_scanning error" in app.trace(),
                             START_BOUND), "the large image was opened and its scan asked for")
        time.sleep(0.3)
        check("command analyze ok" not in app.trace() and harness.visible_windows(),
              "the scan runs with the window shown")
        if not check(app.quit(watcher, registered), "quit from the tray"):
            return
        clicked = time.monotonic()
        gone = harness.wait_for(lambda: not harness.visible_windows(), GONE_BOUND, interval=0.02)
        took = time.monotonic() - clicked
        running = app.process.poll() is None
        check(gone, "the window goes within %.1f s of the quit (%.2f s, scan %s)" %
              (GONE_BOUND, took, "still running" if running else "over"))
        status = harness.wait_status(app.process, SCAN_BOUND)
        check(status == 0, "the process ends with 0 once the scan lets it (%s, %.1f s)" %
              (status, time.monotonic() - clicked))
    finally:
        app.end()


def inner(exe, samples):
    work = tempfile.mkdtemp(prefix="veilmark-handling-")
    env = harness.session_env(work)

    wm = harness.window_manager(env)
    try:
        no_session_bus(exe, env, work)
        watcher = harness.start_watcher()
        names_and_navigation(watcher, exe, env, work)
        quit_during_scan(watcher, exe, env, work, samples)
    finally:
        harness.end_session(wm, work)
    return 1 if harness.failures else 0


if __name__ == "__main__":
    sys.exit(harness.main(__file__, __doc__,
                          ("dbus-run-session", "xvfb-run", "openbox", "xdotool", "convert"),
                          inner, 2))
