"""Terminal screens from a real terminal: xterm on an Xvfb display, captured from the X server,
turned into detection and recognition samples exactly like the browser-rendered pages.

  python3 tools/models/gen_xterm.py --shots 600 --start 900000 --workers 3 --seed 1

Word boxes come from xterm's character grid (the window's size over its rows and columns), so
rows of cells touch each other as they do on screen: the detector has to learn the thin
background between lines of a dense terminal. Every worker owns one display; a shot's random
stream depends on its id only, and finished shots are skipped, so an interrupted run resumes.
"""

import argparse
import os
import random
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_data  # noqa: E402
import pages  # noqa: E402
from config import TERMINAL_START  # noqa: E402
import textgen  # noqa: E402

FONTS = ["DejaVu Sans Mono", "Liberation Mono", "Noto Mono", "Hack", "Inconsolata", "Cousine",
         "FreeMono", "Go Mono", "JetBrains Mono", "Fira Code", "Nimbus Mono PS", "Noto Sans Mono"]
SCREENS = [(1920, 1080), (2560, 1440), (3840, 2160), (1280, 800), (1366, 768), (1600, 900),
           (1440, 900), (1024, 768)]
ROOT_W, ROOT_H = 3840, 2160
PROMPTS = ["$ ", "# ", "> ", "% "]
LEADS = ["export API_TOKEN=", "curl -H 'Authorization: Bearer ", "user ", "ip ", "mail to ",
         "[WARN] login from ", "card ", "password=", "key: ", "ssh ", "psql ", "Set-Cookie: ",
         "GET /api?token=", "iban ", "phone ", "mac ", "id "]


def read_xwd(data):
    """A 24/32-bit TrueColor X window dump (what xwd writes for an Xvfb screen) -> RGB."""
    head = np.frombuffer(data[:100], dtype=">u4")
    header_size, width, height = int(head[0]), int(head[4]), int(head[5])
    byte_order, bpp, stride, ncolors = int(head[7]), int(head[11]), int(head[12]), int(head[19])
    masks = [int(m) for m in head[14:17]]
    if bpp != 32 or masks != [0xFF0000, 0xFF00, 0xFF]:
        raise RuntimeError(f"unexpected window dump: {bpp} bits per pixel, masks {masks}")
    start = header_size + 12 * ncolors
    px = np.frombuffer(data, dtype="<u4" if byte_order == 0 else ">u4", count=height * stride // 4,
                       offset=start).reshape(height, stride // 4)[:, :width]
    return np.stack([(px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF], axis=-1).astype(np.uint8)


def hex_colour(c):
    return "#%02x%02x%02x" % tuple(int(v) for v in c)


def terminal_lines(r, rows, cols):
    if r.random() < 0.4:
        # A session of one system: listings, key blocks, ASCII tables, separators.
        return [textgen.clean(line)[:cols].rstrip() for line in textgen.console_session(r, rows=rows - 1)]
    out = []
    for _ in range(rows - 1):
        k = r.random()
        if k < 0.3:
            line = r.choice(PROMPTS) * (r.random() < 0.5) + r.choice(LEADS) + textgen.value(r)
        elif k < 0.4:
            user = r.choice(textgen.NAMES)
            line = f"{user}@{r.choice(['box', 'dev', 'prod-1', 'laptop'])}:~$ " + textgen.code_line(r).lstrip("$ ")
        elif k < 0.45:
            line = ""
        else:
            line = textgen.line(r, r.choice(["log", "code", "value", "mixed", "kv", "prose", "chars"]))
        line = textgen.clean(line)[:cols].rstrip()
        out.append(line)
    return out


def grid_words(lines, ox, oy, cw, ch, screen_w, screen_h):
    """Words wholly on the screen, and boxes (x, y, w, h) of the part shown of those its edge
    cuts."""
    words, cut = [], []
    for row, line in enumerate(lines):
        col = 0
        for tok in line.split(" "):
            if tok:
                x, y, w = ox + col * cw, oy + row * ch, len(tok) * cw
                if x + w <= screen_w and y + ch <= screen_h:
                    words.append((tok, x, y, w, ch, 0))
                elif x < screen_w and y < screen_h:
                    cut.append((x, y, min(w, screen_w - x), min(ch, screen_h - y)))
            col += len(tok) + 1
    return words, cut


def window_geometry(env, title):
    info = subprocess.run(["xwininfo", "-name", title], env=env, capture_output=True,
                          text=True).stdout
    geo = {k.strip(): v.strip() for k, v in (ln.split(":", 1) for ln in info.splitlines() if ":" in ln)}
    try:
        return (int(geo["Absolute upper-left X"]), int(geo["Absolute upper-left Y"]),
                int(geo["Width"]), int(geo["Height"]))
    except (KeyError, ValueError):
        return None


def shot(r, env, tmp):
    sw, sh = r.choice(SCREENS)
    font = r.choice(FONTS)
    size = r.choice([7, 8, 9, 10, 10, 11, 11, 12, 12, 13, 14, 15, 16, 18, 20, 24])
    if sw >= 2560 and r.random() < 0.5:
        size = int(size * 1.5)
    bg, fg = pages.theme(r)
    cols, rows = r.randint(40, 180), r.randint(8, 60)
    lines = terminal_lines(r, rows, cols)
    text_path = os.path.join(tmp, "screen.txt")
    with open(text_path, "w") as f:
        f.write("\n".join(lines))
    ox, oy = (0, 0) if r.random() < 0.6 else (r.randint(0, sw // 4), r.randint(0, sh // 4))
    title = f"gen{os.getpid()}"
    term = subprocess.Popen(
        ["xterm", "-fa", font, "-fs", str(size), "-geometry", f"{cols}x{rows}+{ox}+{oy}",
         "-b", "0", "-bw", "0", "-bg", hex_colour(bg), "-fg", hex_colour(fg), "+sb", "-T", title,
         "-e", "sh", "-c", f"cat '{text_path}'; sleep 60"],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        geo = None
        for _ in range(100):
            time.sleep(0.1)
            geo = window_geometry(env, title)
            if geo and geo[2] > 50 and geo[3] > 50:
                break
        if not geo:
            return None
        time.sleep(0.6)  # let it draw
        dump = subprocess.run(["xwd", "-root", "-silent"], env=env, check=True,
                              capture_output=True).stdout
    finally:
        term.terminate()
        term.wait()
    rgb = read_xwd(dump)[:sh, :sw]
    wx, wy, ww, wh = geo
    words, cut = grid_words(lines, wx, wy, ww / cols, wh / rows, sw, sh)
    return rgb, words, cut, {"layout": "xterm", "screen": [sw, sh, 1], "font": font, "font_size": size}


def worker(args, wid, ids):
    textgen.set_lookalikes(args.lookalikes)
    display = args.display + wid
    xvfb = subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", f"{ROOT_W}x{ROOT_H}x24",
                             "-nolisten", "tcp"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    env = dict(os.environ, DISPLAY=f":{display}")
    time.sleep(1.5)
    rec_dir = os.path.join(args.out, "rec")
    try:
        with tempfile.TemporaryDirectory() as tmp:
            for sid in ids:
                name = f"{sid:06d}"
                if os.path.exists(os.path.join(rec_dir, name + ".json")):
                    continue
                r = random.Random(args.seed * 10_000_019 + sid)
                got = shot(r, env, tmp)
                if got is None:
                    print(f"shot {name}: window never appeared", flush=True)
                    continue
                rgb, words, cut, meta = got
                gen_data.write_screen(args, name, r, rgb, words, cut, meta)
    finally:
        xvfb.terminate()
        xvfb.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--shots", type=int, default=600)
    ap.add_argument("--start", type=int, default=TERMINAL_START)
    ap.add_argument("--workers", type=int, default=3)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--display", type=int, default=61)
    ap.add_argument("--lines-per-page", type=int, default=60)
    ap.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                  "work", "data"))
    gen_data.add_engine_cut_args(ap)
    gen_data.add_lookalike_args(ap)
    args = ap.parse_args()
    os.makedirs(os.path.join(args.out, "det"), exist_ok=True)
    os.makedirs(os.path.join(args.out, "rec"), exist_ok=True)
    sys.exit(gen_data.run_workers(worker, args, list(range(args.start, args.start + args.shots))))


if __name__ == "__main__":
    main()
