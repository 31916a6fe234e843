"""A headless Chromium driven over its DevTools pipe (fd 3 in, fd 4 out, NUL-separated JSON).

No extra Python packages: one Chromium per worker renders pages, reads word boxes through
JavaScript and takes screenshots.
"""

import base64
import json
import os
import subprocess
import tempfile


class Browser:
    def __init__(self, width=1280, height=800, scale=1.0, headless=True):
        self.profile = tempfile.mkdtemp(prefix="vm-chromium-")
        to_child_r, self.to_child_w = os.pipe()
        self.from_child_r, from_child_w = os.pipe()
        args = ["chromium"] + (["--headless=new"] if headless else ["--kiosk"]) + [
                "--remote-debugging-pipe", "--no-sandbox",
                "--disable-gpu", "--hide-scrollbars", "--mute-audio", "--no-first-run",
                "--disable-extensions", "--disable-background-networking",
                "--font-render-hinting=full", f"--user-data-dir={self.profile}",
                f"--window-size={width},{height}", "about:blank"]

        def child_fds():
            # Move both ends out of the way first: either may already sit on fd 3 or 4.
            a = os.dup(to_child_r)
            b = os.dup(from_child_w)
            os.dup2(a, 3)
            os.dup2(b, 4)

        self.proc = subprocess.Popen(args, preexec_fn=child_fds, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, close_fds=False)
        os.close(to_child_r)
        os.close(from_child_w)
        self.buf = b""
        self.next_id = 0
        targets = self.call("Target.getTargets")["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        self.session = self.call("Target.attachToTarget", targetId=page["targetId"],
                                 flatten=True)["sessionId"]
        self.call("Page.enable", session=True)
        self.call("Runtime.enable", session=True)
        self.set_viewport(width, height, scale)

    def _send(self, msg):
        data = json.dumps(msg).encode() + b"\0"
        while data:
            n = os.write(self.to_child_w, data)
            data = data[n:]

    def _recv(self):
        while b"\0" not in self.buf:
            chunk = os.read(self.from_child_r, 1 << 20)
            if not chunk:
                raise RuntimeError("chromium closed its pipe")
            self.buf += chunk
        raw, self.buf = self.buf.split(b"\0", 1)
        return json.loads(raw)

    def call(self, method, session=False, **params):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params}
        if session:
            msg["sessionId"] = self.session
        self._send(msg)
        while True:
            reply = self._recv()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})

    def set_viewport(self, width, height, scale):
        self.call("Emulation.setDeviceMetricsOverride", session=True, width=width,
                  height=height, deviceScaleFactor=scale, mobile=False)

    def load_html(self, html):
        frame = self.call("Page.getFrameTree", session=True)["frameTree"]["frame"]["id"]
        self.call("Page.setDocumentContent", session=True, frameId=frame, html=html)
        # Fonts must be loaded before boxes are read or pixels taken.
        self.eval("document.fonts.ready.then(() => true)", await_promise=True)

    def eval(self, expr, await_promise=False):
        res = self.call("Runtime.evaluate", session=True, expression=expr, returnByValue=True,
                        awaitPromise=await_promise)
        if "exceptionDetails" in res:
            raise RuntimeError(f"script failed: {res['exceptionDetails'].get('text')}")
        return res["result"].get("value")

    def screenshot_png(self):
        data = self.call("Page.captureScreenshot", session=True, format="png",
                         captureBeyondViewport=False)["data"]
        return base64.b64decode(data)

    def close(self):
        try:
            self._send({"id": 0, "method": "Browser.close"})
        except OSError:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        os.close(self.to_child_w)
        os.close(self.from_child_r)
        subprocess.run(["rm", "-rf", self.profile])
