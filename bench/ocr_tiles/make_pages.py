#!/usr/bin/python3
"""Renders long and wide generated pages with planted fake values, for measuring how the OCR
reads captures of shapes no screen has: full-page captures 1280 wide and 4000 to 8000 high, one
at device scale 2, a narrow tall one, a very wide log, and screen-sized captures of the same
kinds of page to compare with.

  /usr/bin/python3 bench/ocr_tiles/make_pages.py [--out DIR] [--seed 7301]

Each capture is NAME.png with NAME.json beside it in the form the real-screens scorer reads:
`lines` (text and box of every rendered line, reading order) and `secrets` (`id`, `value`,
`boxes`). Score a folder with bench/ocr_tiles/score_dir.py.
"""

import argparse
import html
import json
import os
import random
import string
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools", "models"))
import browser  # noqa: E402
import pages  # noqa: E402
import textgen  # noqa: E402

ALNUM = string.ascii_letters + string.digits
HEX = "0123456789abcdef"
DOMAINS = ["kestrel-ops", "brightmoor", "halcyon-data", "tarnwood", "quillfeather", "ostrava-labs",
           "veranda-net", "corvid-cloud"]


def rs(r, chars, n):
    return "".join(r.choice(chars) for _ in range(n))


def domain(r):
    return r.choice(DOMAINS) + "." + r.choice(["com", "io", "net", "dev", "org"])


def host(r):
    return r.choice(["api", "db", "vpn", "git", "build", "mail"]) + "-" + str(r.randint(1, 40)) + \
        "." + r.choice(["prod", "stg", "corp"]) + "." + domain(r)


def email(r):
    return r.choice(["nadia", "tomas", "priya", "lars", "wen", "ines", "omar", "keiko"]) + \
        r.choice([".", "_", ""]) + r.choice(["ops", "admin", "fin", "dev", "qa"]) + \
        str(r.randint(1, 99)) + "@" + domain(r)


def ipv4(r):
    return f"{r.choice([23, 45, 81, 104, 151, 185, 203])}.{r.randint(0, 255)}." \
        f"{r.randint(0, 255)}.{r.randint(1, 254)}"


def github(r):
    return "gh" + "p_" + rs(r, ALNUM, 36)


def stripe(r):
    return "s" + "k_" + "li" + "ve_" + rs(r, ALNUM, 32)


def jwt(r):
    seg = lambda n: rs(r, ALNUM + "-_", n)  # noqa: E731
    return "ey" + "J" + seg(r.randint(18, 30)) + ".ey" + "J" + seg(r.randint(24, 40)) + "." + \
        seg(r.randint(30, 43))


def conn(r):
    return r.choice(["postgres", "mysql", "redis"]) + "://svc:" + rs(r, ALNUM, 14) + "@" + \
        host(r) + ":" + str(r.randint(1000, 9999)) + "/" + r.choice(["orders", "ledger", "auth"])


# Detector id and a maker of a value it finds on its own, without a label.
KINDS = [
    ("email", email), ("ipv4", ipv4), ("ipv6", textgen.ipv6), ("macAddress", textgen.mac),
    ("uuid", textgen.uuid), ("creditCard", textgen.card), ("iban", textgen.iban),
    ("awsAccessKey", textgen.aws_key_id), ("githubToken", github), ("stripeKey", stripe),
    ("jwt", jwt), ("hostname", host), ("connectionString", conn),
]


def esc(s):
    return html.escape(s, quote=True)


class Page:
    def __init__(self, r):
        self.r = r

    def value(self):
        kind, make = self.r.choice(KINDS)
        v = make(self.r)
        return f'<span data-s="{kind}" style="white-space:nowrap">{esc(v)}</span>'

    def prose(self, n):
        return esc(textgen.prose(self.r, n))

    def paragraph(self):
        r = self.r
        words = [esc(w) for w in textgen.prose(r, r.randint(25, 70)).split(" ")]
        for _ in range(r.randint(1, 3)):
            words.insert(r.randrange(len(words) + 1), self.value())
        return f"<p>{' '.join(words)}</p>"

    def table(self, bg):
        r = self.r
        cols = r.randint(3, 5)
        head = "".join(f"<th>{esc(textgen.word(r).capitalize())}</th>" for _ in range(cols))
        rows = []
        for i in range(r.randint(6, 16)):
            cells = "".join(
                f"<td>{self.value() if r.random() < 0.3 else self.prose(r.randint(1, 3))}</td>"
                for _ in range(cols))
            shade = pages.rgb(pages.shade(bg, -10 if i % 2 else 0))
            rows.append(f"<tr style='background:{shade}'>{cells}</tr>")
        return f"<table><tr>{head}</tr>{''.join(rows)}</table>"

    def code(self, mono):
        r = self.r
        lines = []
        for _ in range(r.randint(6, 18)):
            key = textgen.snake(r).upper()
            if r.random() < 0.5:
                lines.append(f"{esc(key)}={self.value()}")
            else:
                lines.append(f"{esc(key)}={esc(textgen.word(r))}")
        return f"<pre style=\"font-family:'{mono}'\">{chr(10).join(lines)}</pre>"

    def bullets(self):
        r = self.r
        items = []
        for _ in range(r.randint(3, 8)):
            text = self.prose(r.randint(4, 12))
            if r.random() < 0.5:
                text += " " + self.value()
            items.append(f"<li>{text}</li>")
        return f"<ul>{''.join(items)}</ul>"

    def blocks(self, bg, mono, n):
        r = self.r
        out = []
        for i in range(n):
            k = r.random()
            if k < 0.15:
                body = f"<h2>{self.prose(r.randint(3, 7))}</h2>"
            elif k < 0.45:
                body = self.paragraph()
            elif k < 0.65:
                body = self.table(bg)
            elif k < 0.85:
                body = self.code(mono)
            else:
                body = self.bullets()
            out.append(f"<div data-b='{i}'>{body}</div>")
        return out


def document(bg, fg, font, size, blocks):
    style = (f"body{{margin:0;background:{pages.rgb(bg)};color:{pages.rgb(fg)};"
             f"font-family:'{font}';font-size:{size}px;font-variant-ligatures:none}}"
             f"main{{margin:24px 48px}} td,th{{padding:4px 14px;text-align:left}}"
             f"table{{border-collapse:collapse}} pre{{font-size:{size}px}}")
    return (f"<!doctype html><html><head><meta charset='utf-8'><style>{style}</style></head>"
            f"<body><main>{''.join(blocks)}</main></body></html>")


def wide_log(r, width_chars, rows, mono, size, bg, fg):
    """A log whose lines run across the whole width, values planted all along them."""
    page = Page(r)
    lines = []
    for i in range(rows):
        parts, length = [], 0
        while length < width_chars - 60:
            if r.random() < 0.3:
                kind, make = r.choice(KINDS)
                v = make(r)
                parts.append(f'<span data-s="{kind}">{esc(v)}</span>')
                length += len(v) + 1
            else:
                w = textgen.prose(r, r.randint(2, 6))
                parts.append(esc(w))
                length += len(w) + 1
        lines.append(f"{i + 1:4d} " + " ".join(parts))
    del page
    style = (f"body{{margin:0;background:{pages.rgb(bg)};color:{pages.rgb(fg)};"
             f"font-variant-ligatures:none}} pre{{margin:12px;font-family:'{mono}';"
             f"font-size:{size}px;white-space:pre}}")
    return (f"<!doctype html><html><head><meta charset='utf-8'><style>{style}</style></head>"
            f"<body><div data-b='0'><pre>{chr(10).join(lines)}</pre></div></body></html>")


SECRET_JS = r"""
(() => {
  const dpr = window.devicePixelRatio;
  return [...document.querySelectorAll('[data-s]')].map(el => {
    const rs = [...el.getClientRects()].filter(b => b.width > 0);
    return [el.dataset.s, el.textContent, rs.map(b => [b.left * dpr, b.top * dpr,
            b.width * dpr, b.height * dpr])];
  });
})()
"""

BLOCK_BOTTOMS_JS = r"""
[...document.querySelectorAll('[data-b]')].map(el => el.getBoundingClientRect().bottom)
"""

PAGE_HEIGHT_JS = "document.documentElement.scrollHeight"


def lines_from_words(words):
    """Words grouped into rendered lines by their vertical centres, in reading order."""
    words = sorted(words, key=lambda w: (w[2] + w[4] / 2, w[1]))
    lines = []
    for t, x, y, w, h, _ in words:
        cy = y + h / 2
        if lines and abs(cy - lines[-1]["cy"]) < 0.5 * min(h, lines[-1]["h"]):
            lines[-1]["words"].append((t, x, y, w, h))
            continue
        lines.append({"cy": cy, "h": h, "words": [(t, x, y, w, h)]})
    out = []
    for ln in lines:
        ws = sorted(ln["words"], key=lambda w: w[1])
        x0 = min(w[1] for w in ws)
        y0 = min(w[2] for w in ws)
        x1 = max(w[1] + w[3] for w in ws)
        y1 = max(w[2] + w[4] for w in ws)
        out.append({"text": " ".join(w[0] for w in ws),
                    "bbox": [round(x0), round(y0), round(x1 - x0), round(y1 - y0)]})
    return out


def inside(box, w, h):
    x, y, bw, bh = box
    return x >= 0 and y >= 0 and x + bw <= w and y + bh <= h


def capture(b, html_text, css_w, css_h, scale, out, name, meta):
    b.set_viewport(css_w, css_h, scale)
    b.load_html(html_text)
    words = b.eval(pages.WORD_JS)
    secrets = b.eval(SECRET_JS)
    png = b.screenshot_png()
    with open(os.path.join(out, name + ".png"), "wb") as f:
        f.write(png)
    record = dict(meta)
    record.update({"image": name + ".png", "width": round(css_w * scale),
                   "height": round(css_h * scale), "scale": scale,
                   "lines": lines_from_words(words),
                   "secrets": [{"id": k, "value": v, "boxes": [[round(c, 1) for c in bx]
                                                               for bx in boxes]}
                               for k, v, boxes in secrets
                               if boxes and all(inside(bx, css_w * scale, css_h * scale)
                                                for bx in boxes)]})
    with open(os.path.join(out, name + ".json"), "w") as f:
        json.dump(record, f, indent=1)
    return record


def fitted_page(b, r, css_w, css_h, scale, bg, fg, font, mono, size):
    """A page whose blocks end above css_h: blocks past it are left out, the rest stays."""
    page = Page(r)
    blocks = page.blocks(bg, mono, max(4, css_h // 120))
    b.set_viewport(css_w, css_h, scale)
    b.load_html(document(bg, fg, font, size, blocks))
    bottoms = b.eval(BLOCK_BOTTOMS_JS)
    kept = [blk for blk, bottom in zip(blocks, bottoms) if bottom <= css_h - 24]
    return document(bg, fg, font, size, kept)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=os.path.join(ROOT, "build-tiles", "tall-pages"))
    ap.add_argument("--seed", type=int, default=7301)
    ap.add_argument("--only", help="comma-separated capture names")
    ap.add_argument("--aspects", action="store_true",
                    help="instead: pages of the heights where reading whole gives way to tiles, "
                         "and phones held upright")
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    r = random.Random(a.seed)
    # (name, css width, css height, device scale)
    shots = [("tall-1280x4000", 1280, 4000, 1), ("tall-1280x5200", 1280, 5200, 1),
             ("tall-1280x6400", 1280, 6400, 1), ("tall-1280x8000", 1280, 8000, 1),
             ("tall-2560x9600-scale2", 1280, 4800, 2), ("tall-600x6000", 600, 6000, 1),
             ("screen-1280x1080-a", 1280, 1080, 1), ("screen-1280x1080-b", 1280, 1080, 1),
             ("screen-1920x1080", 1920, 1080, 1)]
    if a.aspects:
        shots = [("aspect-1280x2400", 1280, 2400, 1), ("aspect-1280x2720", 1280, 2720, 1),
                 ("aspect-1280x3000", 1280, 3000, 1), ("aspect-1280x3400", 1280, 3400, 1),
                 ("phone-1080x2400", 360, 800, 3), ("phone-1170x2532", 390, 844, 3),
                 ("phone-1440x3200", 412, 915, 3.5)]
    only = set(a.only.split(",")) if a.only else None
    b = browser.Browser()
    try:
        for name, w, h, scale in shots:
            bg, fg = pages.theme(r)
            while pages.lum(bg) > 80 and pages.lum(bg) < 170:  # keep the text readable
                bg, fg = pages.theme(r)
            font = r.choice(pages.SANS)
            mono = r.choice(pages.MONO)
            size = r.choice([13, 14, 15, 16])
            html_text = fitted_page(b, r, w, h, scale, bg, fg, font, mono, size)
            if only and name not in only:
                continue
            rec = capture(b, html_text, w, h, scale, a.out, name,
                          {"kind": "page", "font_size": size})
            print(f"{name}: {len(rec['lines'])} lines, {len(rec['secrets'])} values")
        if a.aspects:
            return
        # A very wide log: lines far longer than any screen, values all along them.
        bg, fg = pages.theme(r)
        mono = r.choice(pages.MONO)
        name = "wide-12000x900"
        if not only or name in only:
            html_text = wide_log(r, 1380, 40, mono, 14, bg, fg)
            rec = capture(b, html_text, 12000, 900, 1, a.out, name,
                          {"kind": "wide-log", "font_size": 14})
            print(f"{name}: {len(rec['lines'])} lines, {len(rec['secrets'])} values")
    finally:
        b.close()


if __name__ == "__main__":
    main()
