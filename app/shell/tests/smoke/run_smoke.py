#!/usr/bin/python3
"""Smoke test of the desktop executable on a virtual display.

usage: run_smoke.py PATH/TO/veilmark

Re-runs itself inside a private session bus and an Xvfb display with a window manager, then
drives the real executable: without a display it ends with 101; the embedded page is served
and confined to its origin and answers commands; the clipboard is read and served; a second
launch hands its file over; a dropped file reaches the page as paths only; dialogs answer when
dismissed; a capture leaves a minimised window minimised; closing hides the window; the tray menu (read and clicked over D-Bus through a
stand-in status-notifier watcher) shows the window and quits; stored page data survives a
restart. VEILMARK_SMOKE_SCREENSHOT=FILE keeps a screenshot of the window.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from session_harness import (  # noqa: E402
    Menu, check, drag_file, end_session, eval_line, eval_result, failures, kill, png_bytes,
    press_in_window, read_trace, session_env, start_watcher, visible_windows, wait_for,
    wait_status, window_geometry, window_manager)
from session_harness import main as harness_main  # noqa: E402

START_BOUND = 30.0  # generous: two cores may be busy building
STEP_BOUND = 15.0
HAND_OVER_BOUND = 5.0

MENU_LABELS = [
    "Capture region",
    "Paste from clipboard",
    "Open image\u2026",
    None,  # separator
    "Show Veilmark",
    "Quit Veilmark",
]

# Runs in the page after it loaded and walks through stages; before each stage that needs the
# test's hand it sends a refused request whose name marks the stage in the trace.
EVAL_SCRIPT = r"""
const bridge = window.__VEILMARK__;
const invoke = bridge.core.invoke;
const mark = (name) => invoke(name).catch(() => null);
const next = (event) => new Promise((resolve) => {
  bridge.event.listen(event, (e) => resolve(e.payload));
});
// A stage that never settles must not hide the results of the others.
const within = (promise) => Promise.race(
    [promise, new Promise((resolve) => setTimeout(() => resolve('timed out'), 10000))]);
const out = {};
localStorage.setItem('veilmark-smoke', 'kept');
// Only the compiled-in files are served; the view goes nowhere but the page's origin.
out.missingStatus = (await fetch('veilmark://app/no-such-file.js')).status;
const page = await fetch('veilmark://app/index.html');
out.pageHeaders = [page.headers.get('content-type'),
                   page.headers.has('content-security-policy')];
location.assign('veilmark://elsewhere/index.html');
await new Promise((resolve) => setTimeout(resolve, 300));
out.stayed = location.href;
// Scroll bars are classic ones that take room, not overlays that fade in and out.
const scroller = document.createElement('div');
scroller.style.cssText = 'width: 100px; height: 50px; overflow-y: scroll';
document.body.append(scroller);
out.scrollBarWidth = scroller.offsetWidth - scroller.clientWidth;
scroller.remove();

out.profiles = (await invoke('profiles')).map((p) => p.name);
try {
  await invoke('no_such_command', {});
} catch (e) {
  out.unknown = String(e);
}
// Requests the native reader refuses are answered with its text, and the application goes on.
const refusal = (promise) => promise.then(() => 'answered',
    (e) => ((e && typeof e.message === 'string') ? e.message : String(e)));
const handler = window.webkit.messageHandlers.veilmark;
out.refused = [
  await refusal(handler.postMessage(
      '{"cmd":"profiles","args":' + '['.repeat(100000) + ']'.repeat(100000) + '}')),
  await refusal(handler.postMessage('{"cmd":"finish_export","args":{"snapshotId":1e999}}')),
  await refusal(invoke('profiles', {pad: 'x'.repeat(16 * 1024 * 1024)})),
];
const labels = {};
for (let i = 0; i < 100000; ++i) labels['label-' + i] = 'x';
out.manyLabels = await invoke('set_tray_labels', {labels});

const pasted = await invoke('paste_image');
out.pasted = [pasted.width, pasted.height];
const prepared = await invoke('prepare_export', {revision: pasted.revision, regions: []});
await invoke('copy_redacted', {snapshotId: prepared.id});
await mark('smoke_copied');

const opened = next('open-file');
await mark('smoke_armed');
out.openFile = await within(opened);

let pageSawFiles = false;
window.addEventListener('drop', (e) => {
  if (e.dataTransfer && e.dataTransfer.files.length) pageSawFiles = true;
}, true);
const dropped = next('drag-drop');
await mark('smoke_drop_armed');
out.dropped = (await within(dropped)).paths;
await new Promise((resolve) => setTimeout(resolve, 300));
out.pageSawFiles = pageSawFiles;

const chosen = bridge.dialog.open({filters: [{name: 'Images', extensions: ['png']}]});
await mark('smoke_open_dialog');
out.openDialog = await within(chosen);
const asked = bridge.dialog.ask('Smoke test question', {title: 'Smoke question'});
await mark('smoke_message_dialog');
out.asked = await within(asked);

// A capture while the window is minimised: the window comes back minimised.
await mark('smoke_minimise');
await new Promise((resolve) => setTimeout(resolve, 1500));
out.captured = await within(invoke('capture_screenshot').then(
    (loaded) => [loaded.width, loaded.height, loaded.path], (e) => String(e)));
await mark('smoke_captured');
return out;
"""


def window_state(window):
    """The ICCCM state of a window: Normal, Iconic or Withdrawn."""
    out = subprocess.run(["xprop", "-id", window, "WM_STATE"], capture_output=True, text=True)
    found = re.search(r"window state: (\w+)", out.stdout)
    return found.group(1) if found else "Withdrawn"


def png_size(data):
    if not data.startswith(b"\x89PNG\r\n\x1a\n") or data[12:16] != b"IHDR":
        return None
    return list(struct.unpack(">II", data[16:24]))


def distinct_colours(path):
    out = subprocess.run(["identify", "-format", "%k", path], capture_output=True, text=True)
    return int(out.stdout.strip() or 0)


def inner(exe):
    work = tempfile.mkdtemp(prefix="veilmark-smoke-")
    env = session_env(work)

    # Without a display the executable says why and ends with 101. Run first, while no
    # instance holds the application's name on this bus.
    headless = dict(env)
    headless.pop("DISPLAY", None)
    done = subprocess.run([exe], env=headless, capture_output=True, text=True, timeout=STEP_BOUND)
    check(done.returncode == 101, "no display: exit status 101 (got %d)" % done.returncode)
    check("error while building Veilmark" in done.stderr, "no display: the reason on stderr")

    wm = window_manager(env)
    watcher = start_watcher()

    # Images of three sizes, so each path through the application is told apart by its size.
    clip_png = os.path.join(work, "clip.png")
    with open(clip_png, "wb") as f:
        f.write(png_bytes(64, 48))
    folder = os.path.join(work, "second launch")
    os.makedirs(folder)
    with open(os.path.join(folder, "shot.png"), "wb") as f:
        f.write(png_bytes(40, 30))
    dropped_png = os.path.join(work, "dropped.png")
    with open(dropped_png, "wb") as f:
        f.write(png_bytes(30, 20))
    subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-i", clip_png],
                   env=env, check=True)

    trace_path = os.path.join(work, "trace.log")
    eval_path = os.path.join(work, "eval.js")
    with open(eval_path, "w") as f:
        f.write(EVAL_SCRIPT)
    # The first screenshot tool the capture looks for, standing in for whatever is installed:
    # slurp names a region, grim writes an image of its own size there.
    tools = os.path.join(work, "tools")
    os.makedirs(tools)
    with open(os.path.join(tools, "captured.png"), "wb") as f:
        f.write(png_bytes(50, 36))
    for name, body in (("slurp", "echo '0,0 50x36'"),
                       ("grim", 'for a; do last=$a; done; cp "%s" "$last"' %
                        os.path.join(tools, "captured.png"))):
        with open(os.path.join(tools, name), "w") as f:
            f.write("#!/bin/sh\n" + body + "\n")
        os.chmod(os.path.join(tools, name), 0o755)
    app_env = dict(env, VEILMARK_TEST_TRACE=trace_path, VEILMARK_TEST_EVAL=eval_path,
                   PATH=tools + os.pathsep + env.get("PATH", "/usr/bin:/bin"))
    app = subprocess.Popen([exe, "--verbose"], env=app_env, cwd=work,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def trace():
        return read_trace(trace_path)

    def reached(stage):
        return wait_for(lambda: "command %s error" % stage in trace(), STEP_BOUND)

    try:
        check(wait_for(lambda: "ready" in trace(), START_BOUND), "the page loaded (ready)")

        # The page pasted the image and copied its export back: another program reads it.
        if check(reached("smoke_copied"), "paste and copy answered"):
            copied = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"],
                                    env=env, capture_output=True, timeout=STEP_BOUND).stdout
            check(png_size(copied) == [64, 48],
                  "the clipboard serves the copied PNG (%s)" % png_size(copied))

        # A second launch with a relative path hands it over and ends at once.
        check(reached("smoke_armed"), "the test script is listening for open-file")
        started = time.monotonic()
        second = subprocess.run([exe, "shot.png"], env=env, cwd=folder,
                                capture_output=True, timeout=HAND_OVER_BOUND + 5)
        took = time.monotonic() - started
        check(second.returncode == 0, "second launch exits 0 (got %d)" % second.returncode)
        check(took < HAND_OVER_BOUND, "second launch ends within %.0f s (%.2f s)" %
              (HAND_OVER_BOUND, took))

        # A file dropped from another program arrives as paths, not as a page drop.
        windows = visible_windows()
        if check(reached("smoke_drop_armed") and len(windows) == 1, "ready for a drop"):
            check(drag_file(env, "file://" + dropped_png, windows[0]), "the drag was made")

        # Dialogs answer from their own response; cancelling answers null and no.
        if check(reached("smoke_open_dialog"), "the page asked for the open dialog"):
            check(press_in_window("Open image", "Escape"), "the open dialog appeared")
        if check(reached("smoke_message_dialog"), "the page asked a question"):
            check(press_in_window("Smoke question", "Escape"), "the question appeared")

        # A capture neither shows a minimised window nor leaves it hidden.
        windows = visible_windows()
        if check(reached("smoke_minimise") and len(windows) == 1, "ready for a capture"):
            subprocess.run(["xdotool", "windowminimize", "--sync", windows[0]])
            if check(reached("smoke_captured"), "the capture answered"):
                check(window_state(windows[0]) == "Iconic",
                      "the window is still minimised after the capture (%s)" %
                      window_state(windows[0]))
            subprocess.run(["xdotool", "windowactivate", "--sync", windows[0]])
            wait_for(visible_windows, STEP_BOUND)

        result = eval_result(eval_line(trace, STEP_BOUND + 10))
        check(result.get("missingStatus") == 404, "an unknown page file is a 404 (%s)" %
              result.get("missingStatus"))
        headers = result.get("pageHeaders") or [None, None]
        check(str(headers[0]).startswith("text/html") and headers[1] is True,
              "the page is served with its type and its policy (%s)" % headers)
        check(result.get("stayed") == "veilmark://app/index.html",
              "navigation away from the page is refused (%s)" % result.get("stayed"))
        check((result.get("scrollBarWidth") or 0) > 0,
              "scroll bars are classic ones (%s px wide)" % result.get("scrollBarWidth"))
        check(len(result.get("profiles", [])) == 3,
              "profiles answers three profiles (%s)" % result.get("profiles"))
        check("no_such_command" in str(result.get("unknown")),
              "an unknown command is refused by name (%s)" % result.get("unknown"))
        check(result.get("refused") == [
            "Malformed request: nested deeper than 64 levels",
            "Malformed request: a number beyond the range of a 64-bit float (at byte 49)",
            "Request too large: more than 16 MiB"],
            "too deep, out-of-range and oversized requests are refused (%s)" %
            result.get("refused"))
        check("manyLabels" in result and result["manyLabels"] is None,
              "100,000 tray labels are taken")
        check(result.get("pasted") == [64, 48],
              "paste_image reads the clipboard's PNG (%s)" % result.get("pasted"))
        expected = os.path.join(folder, "shot.png")
        check(result.get("openFile") == expected,
              "open-file carries the absolute path (%s)" % result.get("openFile"))
        check(result.get("dropped") == [dropped_png],
              "drag-drop carries the dropped path (%s)" % result.get("dropped"))
        check(result.get("pageSawFiles") is False, "the page never received the files")
        check("openDialog" in result and result["openDialog"] is None,
              "a cancelled open dialog answers null")
        check(result.get("asked") is False, "a dismissed question answers false")
        check(result.get("captured") == [50, 36, "(capture)"],
              "capture_screenshot loads the tool's image (%s)" % result.get("captured"))
        lines = trace()
        check("hand-over" in lines and "event open-file" in lines and "event drag-drop" in lines,
              "the trace records the hand-over and the events")
        check(not any(name in l for l in lines if not l.startswith("eval ")
                      for name in ("shot.png", "dropped.png", "clip.png", work)),
              "the trace holds no path")

        # The window shows the page: its client area holds more than a handful of colours (an
        # unpainted view is one flat colour; the frame and icon alone would pass a whole-screen
        # count).
        shot = os.path.join(work, "screen.png")

        def page_colours():
            subprocess.run(["import", "-window", "root", shot], env=env, check=False)
            windows = visible_windows()
            if not windows:
                return 0
            x, y, w, h = window_geometry(windows[0])
            crop = os.path.join(work, "client.png")
            subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage",
                            crop], check=False)
            return distinct_colours(crop)

        # The window came back from being minimised for the capture; it may take a moment to
        # paint again.
        colours = page_colours()
        if colours <= 16:
            wait_for(lambda: page_colours() > 16, STEP_BOUND, interval=0.5)
            colours = page_colours()
        check(colours > 16, "the window shows the page (%d colours)" % colours)
        keep = os.environ.get("VEILMARK_SMOKE_SCREENSHOT")
        if keep:
            shutil.copy(shot, keep)

        # The tray menu, as a status-notifier host sees it.
        check(wait_for(lambda: watcher.items, STEP_BOUND), "the indicator registered its item")
        menu = Menu(*watcher.items[0]) if watcher.items else None
        entries = menu.entries() if menu else []
        check([label for _, label in entries] == MENU_LABELS,
              "tray menu items in order (%s)" % [label for _, label in entries])
        ids = {label: i for i, label in entries}

        # Closing the window (the window manager's close) hides it; the process keeps running.
        windows = visible_windows()
        check(len(windows) == 1, "one visible main window")
        if windows:
            press_in_window("Veilmark", "alt+F4")
        check(wait_for(lambda: not visible_windows(), STEP_BOUND), "closing hides the window")
        time.sleep(0.3)
        check(app.poll() is None, "the process keeps running after the window closed")

        if menu and "Show Veilmark" in ids:
            menu.click(ids["Show Veilmark"])
            check(wait_for(visible_windows, STEP_BOUND), "tray 'Show Veilmark' shows the window")
        if menu and "Quit Veilmark" in ids:
            menu.click(ids["Quit Veilmark"])
        status = wait_status(app, STEP_BOUND)
        check(status == 0, "tray 'Quit Veilmark' ends the process with 0 (got %s)" % status)
        check("quit" in trace(), "the trace records the quit")

        # What the page stored is there after a restart.
        with open(eval_path, "w") as f:
            f.write("return localStorage.getItem('veilmark-smoke');")
        os.remove(trace_path)
        registered = len(watcher.items)
        app = subprocess.Popen([exe], env=app_env, cwd=work, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        line = eval_line(trace, START_BOUND)
        check(line == 'eval "kept"', "local storage persists across a restart (%s)" % line)
        if wait_for(lambda: len(watcher.items) > registered, STEP_BOUND):
            menu = Menu(*watcher.items[-1])
            menu.click_label("Quit Veilmark")
        status = wait_status(app, STEP_BOUND)
        check(status == 0, "the restarted process quits with 0 (got %s)" % status)
    finally:
        kill(app)
        end_session(wm, work)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(harness_main(__file__, __doc__,
                          ("dbus-run-session", "xvfb-run", "openbox", "xdotool", "xprop", "xclip",
                           "import", "convert", "identify"),
                          inner, 1))
