#!/usr/bin/env python3
"""Renders the bundled sample screenshot: a dark terminal session with fake secrets planted in it.

Writes NAME.png and NAME.json into the output directory. The JSON lists each planted secret's
detector kind and its pixel box [x, y, w, h] as the browser laid it out (the span around the
value, times the device pixel ratio); it never holds a value. Every value is made up here, from
pieces and a seeded random source, so the sample is the same on every run and no whole
secret-shaped string sits in the repository.

    /usr/bin/python3 tools/samples/make_sample.py [--out-dir samples] [--name terminal-secrets]

Needs Debian's chromium; nothing else beyond the standard library.
"""

import argparse
import base64
import html
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
WIDTH, HEIGHT = 1280, 800

# Letters and digits a reader of a screen cannot confuse (no 0/O, 1/l/I); the planted values
# are there to be found, not to test the recogniser's weakest pairs.
UPPER = "ABCDEFGHJKLMNPQRSTUVWXYZ"
LOWER = "abcdefghijkmnopqrstuvwxyz"
DIGITS = "23456789"


def pick(r, alphabet, n):
    return "".join(r.choice(alphabet) for _ in range(n))


def b64url(text):
    return base64.urlsafe_b64encode(text.encode()).decode().rstrip("=")


def fake_values(r):
    """One made-up value per planted kind, keyed by detector id."""
    aws = "AK" + "IA" + pick(r, UPPER + DIGITS, 16)
    stripe = "sk" + "_" + "live" + "_" + pick(r, UPPER + LOWER + DIGITS, 24)
    jwt = ".".join([b64url('{"alg":"HS256"}'), b64url('{"sub":"%d"}' % r.randint(2000, 9999)),
                    pick(r, UPPER + LOWER + DIGITS, 22)])
    hexd = "abcdef" + DIGITS
    uuid = "-".join([pick(r, hexd, 8), pick(r, hexd, 4), "4" + pick(r, hexd, 3),
                     r.choice("89ab") + pick(r, hexd, 3), pick(r, hexd, 12)])
    password = pick(r, UPPER, 1) + pick(r, LOWER, 6) + "-" + pick(r, DIGITS, 3) + "-" + \
        pick(r, UPPER, 1) + pick(r, LOWER, 5)
    email = "finance" + "." + "ops" + "@" + "kestrelpay" + ".dev"
    return {
        "awsAccessKey": aws,
        "stripeKey": stripe,
        "ipv4": ".".join(["81", "2", "69", "142"]),
        "passwordInContext": password,
        "email": email,
        "uuid": uuid,
        "jwt": jwt,
    }


def esc(text):
    return html.escape(text, quote=True)


def secret(kind, value):
    return f'<span class="secret" data-kind="{kind}">{esc(value)}</span>'


def session_lines(v):
    """The terminal's rows as markup; planted values are wrapped by secret()."""
    host = '<span class="user">deploy@build-07</span>:<span class="path">~/billing-service</span>$ '

    def prompt(cmd):
        return host + esc(cmd)

    return [
        prompt("git log --oneline -3"),
        '<span class="hash">4f2a9c1</span> Retry webhook delivery with backoff',
        '<span class="hash">9be0d73</span> Move invoice rendering to a worker',
        '<span class="hash">c57e88d</span> Pin the payment client version',
        prompt("kubectl get pods -n billing"),
        "NAME                             READY   STATUS      RESTARTS   AGE",
        "billing-api-7d9f8c6b5d-x2kqp     1/1     Running     0          3d4h",
        "billing-worker-5c8d7f9b8-mm4zt   1/1     Running     2          3d4h",
        "billing-cron-28391040-qs7lw      0/1     Completed   0          41m",
        prompt("cat .env.production"),
        "APP_ENV=production",
        "LOG_LEVEL=info",
        "AWS_ACCESS_KEY_ID=" + secret("awsAccessKey", v["awsAccessKey"]),
        "AWS_REGION=eu-west-3",
        "STRIPE_SECRET_KEY=" + secret("stripeKey", v["stripeKey"]),
        "DB_HOST=" + secret("ipv4", v["ipv4"]),
        "DB_USER=billing",
        "DB_PASSWORD=" + secret("passwordInContext", v["passwordInContext"]),
        "ALERT_EMAIL=" + secret("email", v["email"]),
        prompt("tail -n 4 logs/worker.log"),
        '<span class="dim">[09:41:02]</span> INFO  worker started, queue depth 12',
        '<span class="dim">[09:41:07]</span> INFO  job ' + secret("uuid", v["uuid"]) +
        " done in 184 ms",
        '<span class="dim">[09:41:09]</span> <span class="warn">WARN</span>  retry 2 of 5 for '
        "invoice batch 77",
        '<span class="dim">[09:41:12]</span> DEBUG session ' + secret("jwt", v["jwt"]),
        prompt("systemctl restart billing-worker"),
        prompt("") + '<span class="cursor"> </span>',
    ]


PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><style>
  html, body {{ margin: 0; width: {w}px; height: {h}px; overflow: hidden; background: #1b1e24; }}
  .bar {{ height: 34px; background: #2b2f38; color: #c8ccd4; font: 14px 'DejaVu Sans';
          display: flex; align-items: center; justify-content: center; position: relative; }}
  .dots {{ position: absolute; left: 14px; top: 11px; }}
  .dots i {{ display: inline-block; width: 12px; height: 12px; border-radius: 6px;
             margin-right: 8px; }}
  pre {{ margin: 0; padding: 18px 22px; font: 16px/26px 'DejaVu Sans Mono'; color: #d8dee9;
         white-space: pre; font-variant-ligatures: none; }}
  .user {{ color: #8fd18a; }} .path {{ color: #7fb0ff; }} .hash {{ color: #e5c07b; }}
  .dim {{ color: #8a93a3; }} .warn {{ color: #f0a35e; }}
  .cursor {{ background: #d8dee9; }}
</style></head><body>
<div class="bar"><span class="dots"><i style="background:#ff5f57"></i><i style="background:#febc2e"></i><i style="background:#28c840"></i></span>deploy@build-07: ~/billing-service</div>
<pre>{rows}</pre>
<script>
  // The boxes of the planted values in device pixels, for the generator to read back.
  const dpr = window.devicePixelRatio;
  const boxes = [...document.querySelectorAll(".secret")].map(s => {{
    const r = s.getBoundingClientRect();
    return {{kind: s.dataset.kind, box: [r.x * dpr, r.y * dpr, r.width * dpr, r.height * dpr]}};
  }});
  const out = document.createElement("script");
  out.type = "application/json";
  out.id = "planted";
  out.textContent = JSON.stringify({{viewport: [innerWidth, innerHeight, dpr], boxes}});
  document.body.appendChild(out);
</script>
</body></html>
"""


def chromium(args, profile):
    exe = shutil.which("chromium") or "/usr/bin/chromium"
    cmd = [exe, "--headless=new", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
           "--no-first-run", "--disable-extensions", "--force-device-scale-factor=1",
           f"--user-data-dir={profile}", f"--window-size={WIDTH},{HEIGHT}"] + args
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          text=True).stdout


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        raise RuntimeError("chromium did not write a PNG")
    return struct.unpack(">II", head[16:24])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out-dir", default=str(REPO / "samples"))
    ap.add_argument("--name", default="terminal-secrets")
    ap.add_argument("--seed", type=int, default=20240514)
    a = ap.parse_args()

    values = fake_values(random.Random(a.seed))
    page = PAGE.format(w=WIDTH, h=HEIGHT, rows="\n".join(session_lines(values)))
    out_dir = Path(a.out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)

    with tempfile.TemporaryDirectory(prefix="vm-sample-") as tmp:
        page_path = Path(tmp) / "page.html"
        page_path.write_text(page, encoding="utf-8")
        url = page_path.as_uri()
        # One run reads the boxes back from the DOM, the other takes the pixels. The page has a
        # fixed size, so both lay it out alike even though the DOM run's viewport is shorter
        # (the headless window keeps room for browser chrome there).
        dom = chromium(["--dump-dom", url], os.path.join(tmp, "profile-dom"))
        png_path = out_dir / f"{a.name}.png"
        chromium([f"--screenshot={png_path}", url], os.path.join(tmp, "profile-shot"))

    start = dom.index('id="planted">') + len('id="planted">')
    planted = json.loads(html.unescape(dom[start:dom.index("</script>", start)]))
    if planted["viewport"][0] != WIDTH or png_size(png_path) != (WIDTH, HEIGHT):
        sys.exit("make_sample: the browser did not lay the page out at the requested size")

    secrets = [{"kind": b["kind"], "box": [round(c, 2) for c in b["box"]]}
               for b in planted["boxes"]]
    # One planted secret a line, so that a change of layout reads well in a diff.
    head = json.dumps({"image": png_path.name, "width": WIDTH, "height": HEIGHT})[:-1]
    rows = ",\n".join("    " + json.dumps(s) for s in secrets)
    (out_dir / f"{a.name}.json").write_text(f'{head}, "secrets": [\n{rows}\n]}}\n')
    print(f"wrote {png_path} and {a.name}.json with {len(secrets)} planted boxes")


if __name__ == "__main__":
    main()
