"""Makes the held-out OCR evaluation set: screenshots taken from real programs running under
Xvfb, with ground-truth text, word boxes and the pixel boxes of planted secrets.

  python3 bench/ocr_eval/make_set.py [--out tools/models/work/eval] [--seed 901]

- Chromium (a normal, non-headless browser on an Xvfb display) showing generated pages of
  several kinds and themes at device scale 1 and 2, including 1920x1080 and 3840x2160 captures;
  boxes are read from the page.
- xterm sessions on an Xvfb display, captured from the X server; boxes come from the character
  grid.
Seeds differ from the training data's; the training data's xterm screens come from other seeds,
window sizes and colours.
"""

import argparse
import json
import os
import random
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools", "models"))
import browser  # noqa: E402
import pages  # noqa: E402
import textgen  # noqa: E402

SECRET_JS = r"""
(() => {
  const dpr = window.devicePixelRatio;
  return [...document.querySelectorAll('[data-s]')].map(el => {
    const b = el.getBoundingClientRect();
    return [el.textContent, b.left * dpr, b.top * dpr, b.width * dpr, b.height * dpr];
  }).filter(s => s[3] > 0 && s[1] >= 0 && s[2] >= 0 &&
               s[1] + s[3] <= innerWidth * dpr && s[2] + s[4] <= innerHeight * dpr);
})()
"""


def planted(r):
    """A value of a shape some detector looks for, on a domain no allowlist forgives."""
    for _ in range(20):
        v = textgen.value(r)
        if "example" not in v and "~" not in v:
            return v
    return textgen.email(r)


def filler(r, n):
    return textgen.prose(r, n)


def esc(s):
    import html
    return html.escape(s, quote=True)


def page_html(r, kind, size):
    bg, fg = pages.theme(r)
    sans = r.choice(pages.SANS)
    mono = r.choice(pages.MONO)
    span = lambda v: f'<span data-s="1" style="white-space:nowrap">{esc(v)}</span>'
    rows = []
    if kind == "document":
        rows.append(f'<h2 style="font-family:\'{sans}\'">{esc(filler(r, 4))}</h2>')
        for _ in range(r.randint(5, 9)):
            words = [esc(w) for w in filler(r, r.randint(15, 40)).split(" ")]
            for _ in range(r.randint(0, 2)):
                words.insert(r.randrange(len(words)), span(planted(r)))
            rows.append(f'<p style="font-family:\'{r.choice(pages.SANS + pages.SERIF)}\'">{" ".join(words)}</p>')
        body = f'<div style="margin:20px 40px;font-size:{size}px">{"".join(rows)}</div>'
    elif kind == "table":
        cols = r.randint(3, 6)
        head = "".join(f"<th style='text-align:left;padding:4px 12px'>{esc(filler(r, 1).rstrip('.!?'))}</th>" for _ in range(cols))
        trs = []
        for i in range(r.randint(8, 25)):
            cells = []
            for _ in range(cols):
                cell = span(planted(r)) if r.random() < 0.25 else esc(filler(r, r.randint(1, 3)).rstrip(".!?"))
                cells.append(f"<td style='padding:4px 12px'>{cell}</td>")
            trs.append(f"<tr style='background:{pages.rgb(pages.shade(bg, -12 if i % 2 else 0))}'>{''.join(cells)}</tr>")
        body = (f"<table style='border-collapse:collapse;margin:16px;font-family:\"{sans}\";font-size:{size}px'>"
                f"<tr style='background:{pages.rgb(pages.shade(bg, -30))}'>{head}</tr>{''.join(trs)}</table>")
    elif kind == "form":
        for _ in range(r.randint(5, 12)):
            val = span(planted(r)) if r.random() < 0.5 else esc(filler(r, r.randint(1, 4)))
            rows.append(f"<div style='margin:12px 30px;display:flex'><div style='width:200px'>{esc(filler(r, 1).rstrip('.!?'))}:</div>"
                        f"<div style='padding:4px 8px;border:1px solid {pages.rgb(pages.shade(bg, -70))}'>{val}</div></div>")
        body = f"<div style='font-family:\"{sans}\";font-size:{size}px'>{''.join(rows)}</div>"
    else:  # editor / log viewer in a page
        for i in range(r.randint(20, 45)):
            text = esc(filler(r, r.randint(2, 9)))
            if r.random() < 0.3:
                # Only the value is the secret: the planner is not asked to hide its label.
                text += " " + esc(r.choice(["token=", "key: ", "export SECRET=", "user "])) + span(planted(r))
            rows.append(f"<span style='color:{pages.rgb(pages.shade(fg, -90 if pages.lum(fg) > 128 else 90))}'>{i + 1:4d}</span>  {text}")
        body = f"<pre style='margin:10px;font-family:\"{mono}\";font-size:{size}px'>{chr(10).join(rows)}</pre>"
    return (f"<!doctype html><html><head><meta charset='utf-8'><style>body{{margin:0;background:{pages.rgb(bg)};"
            f"color:{pages.rgb(fg)};font-variant-ligatures:none}}</style></head><body>{body}</body></html>")


def start_xvfb(display, w, h):
    proc = subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", f"{w}x{h}x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.0)
    return proc


def chromium_shots(args, r, out, items):
    # (css width, css height, scale): 1920x1080 and 3840x2160 captures among others.
    screens = [(1920, 1080, 1), (1920, 1080, 2), (1366, 768, 1), (1280, 800, 2), (1440, 900, 1),
               (800, 600, 1)]
    kinds = ["document", "table", "form", "editor"]
    xvfb = start_xvfb(args.display, 3840, 2160)
    env_display = os.environ.get("DISPLAY")
    os.environ["DISPLAY"] = f":{args.display}"
    try:
        b = browser.Browser(headless=False)
        for i in range(args.chromium):
            w, h, dpr = screens[i % len(screens)]
            kind = kinds[(i // len(screens)) % len(kinds)]
            size = r.choice([11, 12, 13, 14, 15, 16, 18, 20])
            b.set_viewport(w, h, dpr)
            b.load_html(page_html(r, kind, size))
            words = b.eval(pages.WORD_JS)
            secrets = b.eval(SECRET_JS)
            name = f"chromium_{i:03d}_{kind}_{w * dpr}x{h * dpr}.png"
            with open(os.path.join(out, name), "wb") as f:
                f.write(b.screenshot_png())
            items.append({"image": name, "program": "chromium", "kind": kind, "scale": dpr,
                          "words": [[t, x, y, bw, bh] for t, x, y, bw, bh, _ in words],
                          "secrets": secrets})
        b.close()
    finally:
        if env_display is None:
            os.environ.pop("DISPLAY", None)
        else:
            os.environ["DISPLAY"] = env_display
        xvfb.terminate()
        xvfb.wait()


def xterm_text(r, rows, cols):
    lines, secrets = [], []
    for row in range(rows - 1):
        k = r.random()
        if k < 0.35:
            lead = r.choice(["$ export API_TOKEN=", "$ curl -H 'X-Key: ", "user ", "ip ", "mail to ",
                             "[WARN] login from ", "card "])
            value = planted(r)
            line = lead + value
            if len(line) <= cols:
                secrets.append((value, row, len(lead)))
                lines.append(line)
                continue
        lines.append(filler(r, r.randint(2, 12))[:cols])
    return lines, secrets


def xterm_shots(args, r, out, items):
    configs = [(1920, 1080, 12, 1), (3840, 2160, 24, 2), (1280, 800, 11, 1), (1920, 1080, 16, 1),
               (2560, 1440, 14, 1)]
    fonts = ["DejaVu Sans Mono", "Liberation Mono", "Noto Mono", "Hack", "Inconsolata"]
    for i in range(args.xterm):
        sw, sh, fs, scale = configs[i % len(configs)]
        font = fonts[i % len(fonts)]
        dark = i % 2 == 0
        xvfb = start_xvfb(args.display + 1, sw, sh)
        env = dict(os.environ, DISPLAY=f":{args.display + 1}")
        cols, rows = 100, 30
        lines, secrets = xterm_text(r, rows, cols)
        text_path = os.path.join(out, f"xterm_{i:03d}.txt")
        with open(text_path, "w") as f:
            f.write("\n".join(lines))
        term = subprocess.Popen(
            ["xterm", "-fa", font, "-fs", str(fs), "-geometry", f"{cols}x{rows}+0+0", "-b", "0",
             "-bw", "0", "-bg", "black" if dark else "white", "-fg", "grey90" if dark else "black",
             "+sb", "-T", "evalterm", "-e", "sh", "-c", f"cat '{text_path}'; sleep 60"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # A busy machine can take seconds to map the window; wait until it is there.
        ww = wh = 0
        for _ in range(30):
            time.sleep(1.0)
            info = subprocess.run(["xwininfo", "-name", "evalterm"], env=env, capture_output=True,
                                  text=True).stdout
            geo = {k.strip(): v.strip() for k, v in (ln.split(":", 1) for ln in info.splitlines() if ":" in ln)}
            ww, wh = int(geo.get("Width", 0)), int(geo.get("Height", 0))
            if ww > 100 and wh > 100:
                break
        time.sleep(2.0)  # let it draw
        ox, oy = int(geo.get("Absolute upper-left X", 0)), int(geo.get("Absolute upper-left Y", 0))
        name = f"xterm_{i:03d}_{sw}x{sh}.png"
        subprocess.run(["import", "-window", "root", os.path.join(out, name)], env=env, check=True)
        term.terminate()
        term.wait()
        xvfb.terminate()
        xvfb.wait()
        if ww <= 100 or wh <= 100:
            raise RuntimeError(f"xterm window never appeared for {name}")
        cw, ch = ww / cols, wh / rows
        words = []
        for row, line in enumerate(lines):
            col = 0
            for tok in line.split(" "):
                if tok:
                    words.append([tok, ox + col * cw, oy + row * ch, len(tok) * cw, ch])
                col += len(tok) + 1
        sec = [[v, ox + c * cw, oy + row * ch, len(v) * cw, ch] for v, row, c in secrets]
        items.append({"image": name, "program": "xterm", "kind": "terminal", "scale": scale,
                      "words": words, "secrets": sec})
        os.remove(text_path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=os.path.join(ROOT, "tools", "models", "work", "eval"))
    ap.add_argument("--seed", type=int, default=901)
    ap.add_argument("--chromium", type=int, default=48)
    ap.add_argument("--xterm", type=int, default=20)
    ap.add_argument("--display", type=int, default=91)
    ap.add_argument("--xterm-only", action="store_true",
                    help="keep the Chromium part of an existing set and redo the xterm captures")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    r = random.Random(args.seed)
    items = []
    if args.xterm_only:
        with open(os.path.join(args.out, "truth.json")) as f:
            items = [it for it in json.load(f) if it["program"] != "xterm"]
        r = random.Random(args.seed + 1)
    else:
        chromium_shots(args, r, args.out, items)
    xterm_shots(args, r, args.out, items)
    with open(os.path.join(args.out, "truth.json"), "w") as f:
        json.dump(items, f)
    print(f"{len(items)} screenshots in {args.out}")


if __name__ == "__main__":
    main()
