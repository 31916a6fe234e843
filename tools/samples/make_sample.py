#!/usr/bin/env python3
"""Renders the bundled sample screenshots: a dark terminal session or a dark web console, each
with fake secrets planted in it.

Writes NAME.png and NAME.json into the output directory. The JSON lists each planted secret's
detector kind and its pixel box [x, y, w, h] as the browser laid it out (the span around the
value, times the device pixel ratio); it never holds a value. Every value is made up here, from
pieces and a seeded random source, so the sample is the same on every run and no whole
secret-shaped string sits in the repository.

    /usr/bin/python3 tools/samples/make_sample.py [--out-dir samples] [--name terminal-secrets]
    /usr/bin/python3 tools/samples/make_sample.py --layout dashboard   # dashboard-secrets

The terminal (1280x800) is the screenshot the main job opens; the dashboard (1366x768, another
seed, other fonts and another layout) is the one the desktop end-to-end test redacts.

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


# The boxes of the planted values in device pixels, written into the page for the generator to
# read back from the DOM.
BOXES_SCRIPT = """<script>
  const dpr = window.devicePixelRatio;
  const boxes = [...document.querySelectorAll(".secret")].map(s => {
    const r = s.getBoundingClientRect();
    return {kind: s.dataset.kind, box: [r.x * dpr, r.y * dpr, r.width * dpr, r.height * dpr]};
  });
  const out = document.createElement("script");
  out.type = "application/json";
  out.id = "planted";
  out.textContent = JSON.stringify({viewport: [innerWidth, innerHeight, dpr], boxes});
  document.body.appendChild(out);
</script>"""

TERMINAL_PAGE = """<!doctype html>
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
{script}
</body></html>
"""


def terminal_page(r, width, height):
    return TERMINAL_PAGE.format(w=width, h=height, script=BOXES_SCRIPT,
                                rows="\n".join(session_lines(fake_values(r))))


def dashboard_values(r):
    """The dashboard's made-up values: the same kinds as the terminal's, other values."""
    hexd = "abcdef" + DIGITS
    mixed = UPPER + LOWER + DIGITS
    return {
        "awsAccessKey": "AK" + "IA" + pick(r, UPPER + DIGITS, 16),
        "stripeKey": "sk" + "_" + "live" + "_" + pick(r, mixed, 24),
        "ownerEmail": "m" + "." + "okafor" + "@" + "halyard-labs" + ".io",
        "signinEmail": "ops" + "-" + "oncall" + "@" + "halyard-labs" + ".io",
        "ipv4": ".".join(["146", "75", "38", "217"]),
        "uuid": "-".join([pick(r, hexd, 8), pick(r, hexd, 4), "4" + pick(r, hexd, 3),
                          r.choice("89ab") + pick(r, hexd, 3), pick(r, hexd, 12)]),
        "jwt": ".".join([b64url('{"alg":"HS256"}'), b64url('{"sub":"ops-%d"}' % r.randint(10, 99)),
                         pick(r, mixed, 26)]),
        "password": pick(r, UPPER, 1) + pick(r, LOWER, 5) + pick(r, DIGITS, 2) + "!" +
                    pick(r, LOWER, 4),
    }


DASHBOARD_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><style>
  html, body {{ margin: 0; width: {w}px; height: {h}px; overflow: hidden; background: #0f141b;
               color: #d5dbe3; font: 14px 'Nimbus Sans', sans-serif; }}
  .side {{ position: absolute; left: 0; top: 0; bottom: 0; width: 212px; background: #151b24;
           border-right: 1px solid #232c38; }}
  .logo {{ padding: 20px 22px 26px; font: bold 17px 'Nimbus Sans'; color: #f2f5f8; }}
  .logo b {{ color: #5ab0ff; }}
  .nav div {{ padding: 10px 22px; color: #9aa6b5; font-size: 14px; }}
  .nav .on {{ background: #1e2936; color: #f2f5f8; border-left: 3px solid #5ab0ff;
              padding-left: 19px; }}
  .top {{ position: absolute; left: 213px; right: 0; top: 0; height: 56px; background: #121922;
          border-bottom: 1px solid #232c38; display: flex; align-items: center;
          padding: 0 26px; box-sizing: border-box; }}
  .crumb {{ color: #9aa6b5; }} .crumb b {{ color: #f2f5f8; font-weight: normal; }}
  .env {{ margin-left: 12px; padding: 2px 9px; border-radius: 10px; background: #3a2a12;
          color: #f3b458; font-size: 12px; }}
  .who {{ margin-left: auto; color: #c2cad4; font-size: 13px; }}
  .main {{ position: absolute; left: 213px; right: 0; top: 57px; bottom: 0; padding: 22px 26px;
           box-sizing: border-box; }}
  h1 {{ margin: 0 0 18px; font: 22px 'Nimbus Sans'; color: #f2f5f8; }}
  .grid {{ display: grid; grid-template-columns: 1fr 1fr; gap: 18px; }}
  .card {{ background: #161e28; border: 1px solid #25303d; border-radius: 8px;
           padding: 14px 18px; }}
  .card h2 {{ margin: 0 0 10px; font: bold 13px 'Nimbus Sans'; color: #8fa0b3;
              letter-spacing: 0.06em; text-transform: uppercase; }}
  .wide {{ grid-column: 1 / 3; }}
  .kv {{ display: flex; padding: 6px 0; border-top: 1px solid #1f2833; }}
  .kv:first-of-type {{ border-top: none; }}
  .k {{ width: 150px; color: #8fa0b3; }}
  .mono {{ font: 15px 'DejaVu Sans Mono'; color: #e6ebf1; font-variant-ligatures: none; }}
  table {{ width: 100%; border-collapse: collapse; }}
  th {{ text-align: left; color: #8fa0b3; font-weight: normal; font-size: 13px;
        padding: 4px 0 6px; }}
  td {{ padding: 6px 0; border-top: 1px solid #1f2833; }}
  .ok {{ color: #6fd39a; }} .bad {{ color: #ff7b72; }}
  pre {{ margin: 0; font: 14px/22px 'DejaVu Sans Mono'; color: #c9d4e0; background: #0f151d;
         border-radius: 6px; padding: 8px 12px; font-variant-ligatures: none; }}
  .c {{ color: #6b7a8c; }}
</style></head><body>
<div class="side">
  <div class="logo"><b>&#9650;</b> Halyard Console</div>
  <div class="nav"><div>Overview</div><div>Deployments</div><div class="on">Credentials</div>
  <div>Webhooks</div><div>Audit log</div><div>Team</div><div>Settings</div></div>
</div>
<div class="top">
  <span class="crumb">payments-gateway / <b>Credentials</b></span><span class="env">production</span>
  <span class="who">Signed in as {owner}</span>
</div>
<div class="main">
  <h1>Credentials</h1>
  <div class="grid">
    <div class="card"><h2>Cloud storage</h2>
      <div class="kv"><span class="k">Access key ID</span><span class="mono">{aws}</span></div>
      <div class="kv"><span class="k">Region</span><span>eu-central-1</span></div>
      <div class="kv"><span class="k">Last rotated</span><span>12 days ago</span></div>
    </div>
    <div class="card"><h2>Payments</h2>
      <div class="kv"><span class="k">Secret key</span><span class="mono">{stripe}</span></div>
      <div class="kv"><span class="k">Mode</span><span>Live</span></div>
      <div class="kv"><span class="k">Webhook</span><span>enabled, 3 endpoints</span></div>
    </div>
    <div class="card"><h2>Recent sign-ins</h2>
      <table><tr><th>Account</th><th>Address</th><th>Result</th></tr>
      <tr><td>{signin}</td><td class="mono">{ipv4}</td><td class="bad">blocked</td></tr>
      <tr><td>Deploy bot</td><td>internal</td><td class="ok">allowed</td></tr></table>
    </div>
    <div class="card"><h2>Database</h2>
<pre><span class="c"># worker.conf</span>
user=gateway
password={password}
pool=12</pre>
    </div>
    <div class="card wide"><h2>Last webhook delivery</h2>
      <div class="kv"><span class="k">Request</span><span class="mono">{uuid}</span></div>
      <div class="kv"><span class="k">Session token</span><span class="mono">{jwt}</span></div>
      <div class="kv"><span class="k">Status</span><span class="ok">200 OK in 142 ms</span></div>
    </div>
  </div>
</div>
{script}
</body></html>
"""


def dashboard_page(r, width, height):
    v = dashboard_values(r)
    return DASHBOARD_PAGE.format(
        w=width, h=height, script=BOXES_SCRIPT,
        owner=secret("email", v["ownerEmail"]), aws=secret("awsAccessKey", v["awsAccessKey"]),
        stripe=secret("stripeKey", v["stripeKey"]), signin=secret("email", v["signinEmail"]),
        ipv4=secret("ipv4", v["ipv4"]), password=secret("passwordInContext", v["password"]),
        uuid=secret("uuid", v["uuid"]), jwt=secret("jwt", v["jwt"]))


# name: (page builder, width, height, default output name, default seed)
LAYOUTS = {
    "terminal": (terminal_page, 1280, 800, "terminal-secrets", 20240514),
    "dashboard": (dashboard_page, 1366, 768, "dashboard-secrets", 20250611),
}


def chromium(args, profile, width, height):
    exe = shutil.which("chromium") or "/usr/bin/chromium"
    cmd = [exe, "--headless=new", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
           "--no-first-run", "--disable-extensions", "--force-device-scale-factor=1",
           f"--user-data-dir={profile}", f"--window-size={width},{height}"] + args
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
    ap.add_argument("--layout", choices=sorted(LAYOUTS), default="terminal")
    ap.add_argument("--name", help="output name (default: the layout's)")
    ap.add_argument("--seed", type=int, help="random seed (default: the layout's)")
    a = ap.parse_args()

    build_page, width, height, default_name, default_seed = LAYOUTS[a.layout]
    name = a.name or default_name
    seed = default_seed if a.seed is None else a.seed
    page = build_page(random.Random(seed), width, height)
    out_dir = Path(a.out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)

    with tempfile.TemporaryDirectory(prefix="vm-sample-") as tmp:
        page_path = Path(tmp) / "page.html"
        page_path.write_text(page, encoding="utf-8")
        url = page_path.as_uri()
        # One run reads the boxes back from the DOM, the other takes the pixels. The page has a
        # fixed size, so both lay it out alike even though the DOM run's viewport is shorter
        # (the headless window keeps room for browser chrome there).
        dom = chromium(["--dump-dom", url], os.path.join(tmp, "profile-dom"), width, height)
        png_path = out_dir / f"{name}.png"
        chromium([f"--screenshot={png_path}", url], os.path.join(tmp, "profile-shot"), width,
                 height)

    start = dom.index('id="planted">') + len('id="planted">')
    planted = json.loads(html.unescape(dom[start:dom.index("</script>", start)]))
    if planted["viewport"][0] != width or png_size(png_path) != (width, height):
        sys.exit("make_sample: the browser did not lay the page out at the requested size")

    secrets = [{"kind": b["kind"], "box": [round(c, 2) for c in b["box"]]}
               for b in planted["boxes"]]
    # One planted secret a line, so that a change of layout reads well in a diff.
    head = json.dumps({"image": png_path.name, "width": width, "height": height})[:-1]
    rows = ",\n".join("    " + json.dumps(s) for s in secrets)
    (out_dir / f"{name}.json").write_text(f'{head}, "secrets": [\n{rows}\n]}}\n')
    print(f"wrote {png_path} and {name}.json with {len(secrets)} planted boxes")


if __name__ == "__main__":
    main()
