#!/usr/bin/python3
"""End-to-end test of the desktop executable on a virtual display.

usage: run_e2e.py PATH/TO/veilmark PATH/TO/samples

Re-runs itself inside a private session bus and an Xvfb display with a window manager, starts
the real executable with the dashboard sample (a screenshot with planted fake secrets) named on
its command line, lets the page scan it with the shipped models, presses Ctrl+Shift+E, types a
file name into the real save dialog and checks what was written: every planted secret's box is
burned, nothing changed away from the regions the page proposed, and the clipboard holds the
same picture. It quits through the tray menu (over D-Bus, through the smoke test's stand-in
status-notifier watcher) and checks that the page's helper processes ended with the app.
VEILMARK_E2E_SCREENSHOT=FILE keeps a picture of the window after the scan.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import session_harness as harness  # noqa: E402
from session_harness import alive, check, wait_for  # noqa: E402

SAMPLE = "dashboard-secrets"
START_BOUND = 30.0  # generous: two cores may be busy building
SCAN_BOUND = 90.0
STEP_BOUND = 15.0
BURNED_SHARE = 0.9  # of a planted box's pixels that must have changed
FAR = 8.0  # pixels: a burn may reach this far past its region, no farther

# Runs in the page after it loaded: waits until the image named on the command line is loaded
# and scanned, then answers the geometry and kind of each proposed region (never a value) and
# the status line. `state` is app.js's top-level binding; the rest is read from the document.
EVAL_SCRIPT = r"""
const $ = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const scanned = () => !$('btn-export').disabled && Number($('region-count').textContent) > 0;
const deadline = Date.now() + %d;
while (!scanned() && Date.now() < deadline) await sleep(100);
// Two frames, so the canvas shows the regions before the test looks at the window.
for (let i = 0; i < 2; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
return {
  scanned: scanned(),
  status: $('status-line').textContent,
  listed: Number($('region-count').textContent),
  regions: state.regions.map((r) => ({category: r.category, x: r.x, y: r.y, w: r.w, h: r.h,
                                      isProtected: r.is_protected})),
};
""" % int(SCAN_BOUND * 1000)

class Pixels:
    """An image as 8-bit RGB rows, decoded by ImageMagick."""

    def __init__(self, path):
        size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True,
                              text=True, timeout=STEP_BOUND).stdout.split()
        self.width, self.height = (int(v) for v in size) if len(size) == 2 else (0, 0)
        data = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True,
                              timeout=STEP_BOUND).stdout
        stride = self.width * 3
        self.rows = [data[y * stride:(y + 1) * stride] for y in range(self.height)]
        self.complete = self.width > 0 and len(data) == stride * self.height

    def changed(self, other):
        """(x, y) of every pixel that differs from the same pixel of `other` (same size)."""
        out = []
        for y, (a, b) in enumerate(zip(self.rows, other.rows)):
            if a == b:
                continue
            for x in range(self.width):
                if a[3 * x:3 * x + 3] != b[3 * x:3 * x + 3]:
                    out.append((x, y))
        return out


def holds(box, x, y, margin=0.0):
    """The pixel's centre lies inside the box [x, y, w, h] grown by `margin` on every side."""
    bx, by, bw, bh = box
    cx, cy = x + 0.5, y + 0.5
    return bx - margin <= cx < bx + bw + margin and by - margin <= cy < by + bh + margin


def inner(exe, samples):
    work = tempfile.mkdtemp(prefix="veilmark-e2e-")
    env = harness.session_env(work)
    out_dir = os.path.join(work, "out")
    os.makedirs(out_dir)

    with open(os.path.join(samples, SAMPLE + ".json")) as f:
        planted = json.load(f)
    original_path = os.path.join(work, "shot.png")
    shutil.copy(os.path.join(samples, planted["image"]), original_path)
    out_path = os.path.join(out_dir, "shared.png")
    clip_path = os.path.join(work, "clipboard.png")

    wm = harness.window_manager(env)
    watcher = harness.start_watcher()

    trace_path = os.path.join(work, "trace.log")
    eval_path = os.path.join(work, "eval.js")
    with open(eval_path, "w") as f:
        f.write(EVAL_SCRIPT)
    app_env = dict(env, VEILMARK_TEST_TRACE=trace_path, VEILMARK_TEST_EVAL=eval_path)
    started = time.monotonic()
    # Named relative to the working directory, as from a shell in the screenshot's folder.
    app = subprocess.Popen([exe, os.path.basename(original_path)], env=app_env, cwd=work,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def trace():
        return harness.read_trace(trace_path)

    helpers = []
    try:
        check(wait_for(lambda: "ready" in trace(), START_BOUND), "the page loaded (ready)")

        # The page takes the file named on the command line and scans it by itself.
        result = harness.eval_result(harness.eval_line(trace, SCAN_BOUND + 10))
        regions = result.get("regions") or []
        check(result.get("scanned") is True and len(regions) >= len(planted["secrets"]),
              "the sample was loaded and scanned: %d regions (%s)" %
              (len(regions), result.get("status")))
        print("     scanned %.1f s after the start" % (time.monotonic() - started))
        check(result.get("listed") == len(regions), "the list shows every region")
        for secret in planted["secrets"]:
            x, y, w, h = secret["box"]
            check(any(r["category"] == secret["kind"] and
                      holds([r["x"], r["y"], r["w"], r["h"]], x + w / 2, y + h / 2)
                      for r in regions),
                  "a %s region is proposed over the planted %s" % (secret["kind"],
                                                                    secret["kind"]))

        windows = wait_for(harness.visible_windows, STEP_BOUND)
        check(len(windows or []) == 1, "one visible main window")
        keep = os.environ.get("VEILMARK_E2E_SCREENSHOT")
        if keep and windows:
            subprocess.run(["import", "-window", windows[0], keep], env=env, check=False)

        # BURN from the keyboard, then the real save dialog: a path typed into its name field.
        helpers = harness.children(app.pid)
        if windows and check(harness.press_in_window("Veilmark", "ctrl+shift+e"),
                             "Ctrl+Shift+E sent to the window"):
            dialogs = wait_for(lambda: harness.visible_windows("Export redacted image"), STEP_BOUND)
            if check(dialogs, "the save dialog appeared"):
                subprocess.run(["xdotool", "windowactivate", "--sync", dialogs[0]])
                time.sleep(0.3)
                subprocess.run(["xdotool", "key", "ctrl+a"])
                subprocess.run(["xdotool", "type", "--delay", "20", out_path])
                time.sleep(0.3)
                subprocess.run(["xdotool", "key", "Return"])
        done = wait_for(lambda: "command finish_export ok" in trace(), STEP_BOUND + 10)
        check(done, "the export finished (prepare, save, copy, release)")
        lines = trace()
        for name in ("prepare_export", "export_image", "copy_redacted"):
            check("command %s ok" % name in lines, "%s answered" % name)

        original = Pixels(original_path)
        redacted = Pixels(out_path) if os.path.exists(out_path) else None
        if check(redacted is not None and redacted.complete,
                 "the chosen file was written as an image"):
            check((redacted.width, redacted.height) == (original.width, original.height),
                  "the export keeps the size (%dx%d)" % (redacted.width, redacted.height))
            changed = original.changed(redacted)
            burned = set(changed)
            for secret in planted["secrets"]:
                box = secret["box"]
                inside = [(x, y) for y in range(int(box[1]), int(box[1] + box[3]) + 1)
                          for x in range(int(box[0]), int(box[0] + box[2]) + 1)
                          if holds(box, x, y)]
                hit = sum(1 for p in inside if p in burned)
                check(inside and hit >= BURNED_SHARE * len(inside),
                      "the planted %s is burned (%d of %d pixels changed)" %
                      (secret["kind"], hit, len(inside)))
            boxes = [[r["x"], r["y"], r["w"], r["h"]] for r in regions]
            stray = [p for p in changed if not any(holds(b, p[0], p[1], FAR) for b in boxes)]
            check(not stray, "nothing changed away from the proposed regions (%d pixels)" %
                  len(stray))

            # The same picture was put on the clipboard for another program to paste.
            with open(clip_path, "wb") as f:
                f.write(subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png",
                                        "-o"], env=env, capture_output=True,
                                       timeout=STEP_BOUND).stdout)
            copied = Pixels(clip_path)
            check(copied.complete and copied.rows == redacted.rows,
                  "the clipboard holds the exported picture")

        # The trace names steps only: no path of the user's image, no recognised text.
        check(not any(s in l for l in trace() if not l.startswith("eval ")
                      for s in (work, "shot.png", "shared.png")),
              "the trace holds no path")

        # Quit from the tray menu, as a status-notifier host would.
        if check(wait_for(lambda: watcher.items, STEP_BOUND), "the indicator registered"):
            harness.Menu(*watcher.items[0]).click_label("Quit Veilmark")
        status = harness.wait_status(app, STEP_BOUND)
        check(status == 0, "tray 'Quit Veilmark' ends the process with 0 (got %s)" % status)
        check(helpers and wait_for(lambda: not any(alive(p) for p in helpers), STEP_BOUND),
              "the page's %d helper processes ended with it" % len(helpers))
        print("     %.1f s in all" % (time.monotonic() - started))
    finally:
        harness.kill(app)
        for pid in helpers:
            if alive(pid):
                try:
                    os.kill(pid, 9)
                except OSError:
                    pass
        harness.end_session(wm, work)
    return 1 if harness.failures else 0


if __name__ == "__main__":
    sys.exit(harness.main(__file__, __doc__,
                          ("dbus-run-session", "xvfb-run", "openbox", "xdotool", "xclip", "import",
                           "convert", "identify"),
                          inner, 2))
