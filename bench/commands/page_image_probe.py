#!/usr/bin/python3
"""Which images the page in the real app shows: for finding the longest data URL the web view
decodes (kMaxShownDataUrlBytes in app/commands/image_input.h) again after a web engine update.

  /usr/bin/python3 bench/commands/page_image_probe.py build/veilmark IMAGE.png...

Re-runs itself inside a private session bus and an Xvfb display, then starts the app once per
image with a page script that opens the image and waits until the page shows it or reports why
not. Prints per image the length of its data URL (from the command tool beside the app, or none
when the native side refuses it) and the page's outcome: "shown W x H" when the page drew the
image, else the status line. The native limit hides what the web view itself would do with a
longer URL; to measure that, probe with a build whose limit is raised.
"""

import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app",
                                "shell", "tests"))
import session_harness as harness  # noqa: E402

BOUND = 300.0

PAGE_SCRIPT = r"""
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const before = state.revision;
openPath(%s);
await sleep(50);
const deadline = Date.now() + %d;
while (Date.now() < deadline && state.revision === before && state.loading) await sleep(50);
let drawn = false;
if (state.img) {
  const c = document.createElement('canvas');
  c.width = 8;
  c.height = 8;
  const g = c.getContext('2d');
  g.drawImage(state.img, 0, 0, 8, 8);
  drawn = g.getImageData(0, 0, 8, 8).data.every((v, i) => i %% 4 !== 3 || v === 255);
}
return {drawn, width: state.img ? state.img.naturalWidth : 0,
        height: state.img ? state.img.naturalHeight : 0,
        status: document.getElementById('status-line').textContent};
""".strip()


def data_url_length(cmd, path):
    request = json.dumps({"cmd": "open_image", "args": {"path": path}}) + "\n"
    out = subprocess.run([cmd], input=request.encode(), capture_output=True, check=False).stdout
    answer = json.loads(out.decode() or "{}")
    return len(answer["value"]["data_url"]) if answer.get("ok") else None


def probe(app_path, image, work, env):
    trace = os.path.join(work, "trace-%d.log" % time.monotonic_ns())
    script = os.path.join(work, "page.js")
    with open(script, "w") as f:
        f.write(PAGE_SCRIPT % (json.dumps(image), int(BOUND * 1000)))
    app = subprocess.Popen([app_path], env=dict(env, VEILMARK_TEST_TRACE=trace,
                                                 VEILMARK_TEST_EVAL=script),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    line = None
    deadline = time.monotonic() + BOUND + 30
    while line is None and app.poll() is None and time.monotonic() < deadline:
        time.sleep(0.2)
        line = next((l for l in harness.read_trace(trace) if l.startswith("eval")), None)
    harness.stop(app, 30)
    if not line or line.startswith("eval error"):
        return "no answer from the page"
    result = json.loads(line[len("eval "):])
    if result["drawn"]:
        return "shown %d x %d" % (result["width"], result["height"])
    return "not shown: " + result["status"]


def inner(app_path, images):
    work = tempfile.mkdtemp(prefix="veilmark-probe-")
    env = dict(os.environ, HOME=work, XDG_CACHE_HOME=os.path.join(work, "cache"),
               XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_DATA_HOME=os.path.join(work, "data"), NO_AT_BRIDGE="1")
    cmd = os.path.join(os.path.dirname(app_path), "tools", "veilmark-cmd")
    for image in images:
        length = data_url_length(cmd, image) if os.path.exists(cmd) else None
        print("%-40s data URL %-12s %s" % (os.path.basename(image), length,
                                           probe(app_path, image, work, env)), flush=True)


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == harness.INNER_FLAG:
        inner(sys.argv[2], sys.argv[3:])
        return 0
    if len(sys.argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    args = [os.path.abspath(a) for a in sys.argv[1:]]
    return harness.run_in_session(__file__, args)


if __name__ == "__main__":
    sys.exit(main())
