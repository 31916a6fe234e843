"""Generated HTML screens: browser pages, terminals, editors, tables, forms and toolbars in
light, dark and coloured themes, with the fonts Debian ships."""

import html
import random

import textgen

SANS = ["DejaVu Sans", "Liberation Sans", "Noto Sans", "Roboto", "Open Sans", "Cantarell",
        "Lato", "Arimo", "Carlito", "FreeSans", "Go", "Nimbus Sans", "Liberation Sans Narrow",
        "DejaVu Sans Condensed"]
SERIF = ["DejaVu Serif", "Liberation Serif", "Noto Serif", "FreeSerif", "Tinos", "Nimbus Roman",
         "C059"]
MONO = ["DejaVu Sans Mono", "Liberation Mono", "Noto Mono", "Fira Code", "Hack", "Inconsolata",
        "JetBrains Mono", "Cousine", "FreeMono", "Go Mono", "Nimbus Mono PS"]

# Device-pixel screens: (css width, css height, device scale factor).
SCREENS = [(1920, 1080, 1), (1366, 768, 1), (1536, 864, 1), (1440, 900, 1), (1280, 800, 1),
           (2560, 1440, 1), (1920, 1080, 2), (1280, 720, 2), (1440, 900, 2), (412, 915, 2.625),
           (390, 844, 3), (360, 800, 3), (800, 600, 1), (1024, 768, 1), (640, 480, 1),
           (600, 700, 2), (1600, 900, 1)]

# Reads every whitespace-separated word's box in device pixels with its element id; a word the
# browser wrapped or the window cut becomes one piece per visible line. With withCut, also the
# visible part of every character that the window cuts: such a character is left out of its
# word's text, yet the screen shows some of it (a digit whose box overhangs the edge by half a
# pixel shows all its ink), so no line holding it can be labelled with certainty.
_WORDS_FN = r"""
(withCut) => {
  const dpr = window.devicePixelRatio, out = [], cut = [];
  const vw = innerWidth, vh = innerHeight;
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  let node;
  while ((node = walker.nextNode())) {
    const el = node.parentElement;
    const cs = getComputedStyle(el);
    if (cs.visibility === 'hidden' || cs.display === 'none') continue;
    const block = el.closest('[data-b]');
    const bid = block ? +block.dataset.b : -1;
    const re = /\S+/g; let m;
    while ((m = re.exec(node.data))) {
      const r = document.createRange();
      r.setStart(node, m.index); r.setEnd(node, m.index + m[0].length);
      const rects = r.getClientRects();
      if (rects.length === 1) {
        const b = rects[0];
        if (b.width <= 0) continue;
        if (b.left >= 0 && b.top >= 0 && b.right <= vw && b.bottom <= vh) {
          out.push([m[0], b.left * dpr, b.top * dpr, b.width * dpr, b.height * dpr, bid]);
          continue;
        }
      }
      // Wrapped over several lines or cut by the window edge: the part on each line, from the
      // characters that lie wholly inside the window (the screen shows exactly these).
      let piece = null;
      const flush = () => {
        if (piece && piece.right > piece.left)
          out.push([piece.text, piece.left * dpr, piece.top * dpr, (piece.right - piece.left) * dpr,
                    (piece.bottom - piece.top) * dpr, bid]);
        piece = null;
      };
      for (let k = m.index; k < m.index + m[0].length; k++) {
        const cr = document.createRange();
        cr.setStart(node, k); cr.setEnd(node, k + 1);
        const c = cr.getBoundingClientRect();
        const inside = c.width > 0 && c.left >= 0 && c.top >= 0 && c.right <= vw && c.bottom <= vh;
        if (!inside || (piece && Math.abs(c.top - piece.top) > c.height / 2)) flush();
        if (!inside) {
          const l = Math.max(c.left, 0), t = Math.max(c.top, 0);
          const rr = Math.min(c.right, vw), bb = Math.min(c.bottom, vh);
          if (withCut && rr > l && bb > t)
            cut.push([l * dpr, t * dpr, (rr - l) * dpr, (bb - t) * dpr]);
          continue;
        }
        if (!piece) piece = {text: '', left: c.left, top: c.top, right: c.right, bottom: c.bottom};
        piece.text += node.data[k];
        piece.left = Math.min(piece.left, c.left); piece.right = Math.max(piece.right, c.right);
        piece.top = Math.min(piece.top, c.top); piece.bottom = Math.max(piece.bottom, c.bottom);
      }
      flush();
    }
  }
  return withCut ? [out, cut] : out;
}
"""
WORD_JS = f"({_WORDS_FN})(false)"
# [words, cut characters (x, y, w, h)]
WORD_AND_CUT_JS = f"({_WORDS_FN})(true)"


def rgb(c):
    return f"rgb({c[0]},{c[1]},{c[2]})"


def lum(c):
    return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]


def theme(r):
    kind = r.choices(["light", "dark", "colour"], weights=[45, 40, 15])[0]
    if kind == "light":
        bg = tuple(r.randint(225, 255) for _ in range(3))
        fg = tuple(r.randint(0, 70) for _ in range(3))
    elif kind == "dark":
        bg = tuple(r.randint(0, 50) for _ in range(3))
        fg = tuple(r.randint(180, 255) for _ in range(3))
    else:
        bg = tuple(r.randint(0, 255) for _ in range(3))
        if lum(bg) > 128:
            fg = tuple(max(0, c - r.randint(130, 255)) for c in bg)
        else:
            fg = tuple(min(255, c + r.randint(130, 255)) for c in bg)
    return bg, fg


def contrasting(r, bg, min_diff=90):
    for _ in range(50):
        c = tuple(r.randint(0, 255) for _ in range(3))
        if abs(lum(c) - lum(bg)) >= min_diff:
            return c
    return (0, 0, 0) if lum(bg) > 128 else (255, 255, 255)


def shade(c, d):
    return tuple(max(0, min(255, v + d)) for v in c)


class Page:
    def __init__(self, r, fsize):
        self.r = r
        self.block = 0
        self.fsize = fsize

    def b(self):
        self.block += 1
        return f'data-b="{self.block}"'

    def esc(self, s):
        return html.escape(s, quote=True)


def text_block(p, lines, font, size, fg, extra=""):
    body = "<br>".join(p.esc(x) for x in lines)
    return f'<div {p.b()} style="font-family:\'{font}\';font-size:{size}px;color:{rgb(fg)};{extra}">{body}</div>'


def layout_document(p, bg, fg):
    r = p.r
    font = r.choice(SANS + SERIF)
    size = p.fsize
    parts = [f'<div {p.b()} style="background:{rgb(shade(bg, -20 if lum(bg) > 128 else 20))};'
             f'padding:6px 12px;font-family:\'{r.choice(SANS)}\';font-size:{max(9, size - 2)}px;'
             f'color:{rgb(fg)}">' + "&nbsp;&nbsp;&nbsp;".join(
                 p.esc(textgen.short(r)) for _ in range(r.randint(3, 7))) + "</div>"]
    parts.append(f'<div {p.b()} style="font-family:\'{font}\';font-size:{int(size * 1.6)}px;'
                 f'font-weight:bold;color:{rgb(fg)};margin:12px">{p.esc(textgen.prose(r, r.randint(2, 6)))}</div>')
    for _ in range(r.randint(3, 8)):
        k = r.random()
        if k < 0.5:
            para = " ".join(textgen.line(r, r.choice(["prose", "prose", "mixed", "value", "kv"]))
                            for _ in range(r.randint(1, 5)))
            lh = r.choice(["1.2", "1.4", "1.5", "normal"])
            parts.append(f'<p {p.b()} style="font-family:\'{font}\';font-size:{size}px;color:{rgb(fg)};'
                         f'margin:10px {r.randint(10, 80)}px;line-height:{lh}">{p.esc(para)}</p>')
        elif k < 0.75:
            cbg = shade(bg, -15 if lum(bg) > 128 else 15)
            lines = [textgen.line(r, r.choice(["code", "log", "code"])) for _ in range(r.randint(2, 8))]
            parts.append(f'<pre {p.b()} style="background:{rgb(cbg)};padding:8px;margin:10px 20px;'
                         f'font-family:\'{r.choice(MONO)}\';font-size:{max(9, size - 1)}px;'
                         f'color:{rgb(fg)}">{p.esc(chr(10).join(lines))}</pre>')
        else:
            items = "".join(f"<li>{p.esc(textgen.line(r, r.choice(['prose', 'kv', 'value'])))}</li>"
                            for _ in range(r.randint(2, 6)))
            parts.append(f'<ul {p.b()} style="font-family:\'{font}\';font-size:{size}px;'
                         f'color:{rgb(fg)}">{items}</ul>')
    return "".join(parts)


def layout_terminal(p, bg, fg):
    r = p.r
    font = r.choice(MONO)
    colours = [fg, fg, fg, contrasting(r, bg), contrasting(r, bg)]
    rows = []
    for _ in range(r.randint(15, 70)):
        if r.random() < 0.3:
            user = r.choice(textgen.NAMES).replace("'", "")
            prompt = f'<span style="color:{rgb(contrasting(r, bg))}">{user}@{r.choice(["box", "dev", "prod-1", "laptop"])}:~$</span> '
            cmd = textgen.code_line(r).lstrip("$ ")
            rows.append(prompt + p.esc(cmd))
        else:
            c = r.choice(colours)
            rows.append(f'<span style="color:{rgb(c)}">{p.esc(textgen.line(r, r.choice(["log", "code", "value", "mixed", "kv", "prose"])))}</span>')
    return (f'<pre {p.b()} style="margin:{r.randint(0, 8)}px;font-family:\'{font}\';font-size:{p.fsize}px;'
            f'line-height:{r.choice(["1.0", "1.15", "1.25", "normal"])};color:{rgb(fg)}">' + "\n".join(rows) + "</pre>")


def layout_editor(p, bg, fg):
    r = p.r
    font = r.choice(MONO)
    size = p.fsize
    gutter = shade(bg, -12 if lum(bg) > 128 else 12)
    tabs = "".join(f'<span style="padding:4px 14px;margin-right:2px;background:{rgb(shade(gutter, r.randint(-20, 20)))}">'
                   f'{p.esc(r.choice(textgen.WORDS).lower() + "." + r.choice(textgen.EXTS))}</span>'
                   for _ in range(r.randint(1, 5)))
    tokens = [contrasting(r, bg) for _ in range(4)] + [fg]
    lines, nums = [], []
    for i in range(r.randint(15, 60)):
        txt = textgen.line(r, r.choice(["code", "code", "code", "kv", "value", "log"]))
        indent = " " * (r.choice([0, 0, 2, 4, 8]))
        words = txt.split(" ")
        coloured = " ".join(f'<span style="color:{rgb(r.choice(tokens))}">{p.esc(w)}</span>' for w in words)
        lines.append(indent + coloured)
        nums.append(str(i + r.randint(1, 400)))
    return (f'<div {p.b()} style="font-family:\'{r.choice(SANS)}\';font-size:{max(9, size - 1)}px;color:{rgb(fg)};padding:4px">{tabs}</div>'
            f'<div style="display:flex"><pre {p.b()} style="margin:0;padding:0 8px;background:{rgb(gutter)};'
            f'color:{rgb(shade(fg, -80 if lum(fg) > 128 else 80))};font-family:\'{font}\';font-size:{size}px;text-align:right">'
            + "\n".join(nums) + f'</pre><pre {p.b()} style="margin:0 0 0 {r.randint(6, 30)}px;font-family:\'{font}\';font-size:{size}px;color:{rgb(fg)}">'
            + "\n".join(lines) + "</pre></div>")


def layout_table(p, bg, fg):
    r = p.r
    font = r.choice(SANS + MONO)
    size = p.fsize
    cols = r.randint(2, 7)
    head_bg = shade(bg, -30 if lum(bg) > 128 else 30)
    zebra = shade(bg, -10 if lum(bg) > 128 else 10)
    border = r.choice(["none", f"1px solid {rgb(shade(bg, -60 if lum(bg) > 128 else 60))}"])
    pad = f"{r.randint(2, 10)}px {r.randint(6, 20)}px"
    head = "".join(f'<th {p.b()} style="text-align:left;padding:{pad};border:{border}">{p.esc(textgen.short(r))}</th>'
                   for _ in range(cols))
    body = []
    for i in range(r.randint(5, 35)):
        cells = "".join(f'<td {p.b()} style="padding:{pad};border:{border}">{p.esc(textgen.short(r))}</td>'
                        for _ in range(cols))
        body.append(f'<tr style="background:{rgb(zebra if i % 2 else bg)}">{cells}</tr>')
    return (f'<table style="border-collapse:collapse;margin:{r.randint(4, 30)}px;font-family:\'{font}\';font-size:{size}px;color:{rgb(fg)}">'
            f'<tr style="background:{rgb(head_bg)}">{head}</tr>' + "".join(body) + "</table>")


def layout_form(p, bg, fg):
    r = p.r
    font = r.choice(SANS)
    size = p.fsize
    field_bg = shade(bg, 25 if lum(bg) < 128 else -8)
    rows = []
    for _ in range(r.randint(3, 14)):
        label = p.esc(textgen.short(r) if r.random() < 0.3 else r.choice(textgen.WORDS).capitalize() + ":")
        val = p.esc(r.choice([textgen.value(r), textgen.short(r), textgen.prose(r, r.randint(1, 5))]))
        rows.append(f'<div style="display:flex;align-items:center;margin:{r.randint(4, 14)}px {r.randint(10, 60)}px">'
                    f'<div {p.b()} style="width:{r.randint(100, 260)}px">{label}</div>'
                    f'<div {p.b()} style="padding:{r.randint(3, 8)}px 8px;background:{rgb(field_bg)};'
                    f'border:1px solid {rgb(shade(field_bg, -50 if lum(field_bg) > 128 else 50))};border-radius:{r.randint(0, 6)}px;min-width:200px">{val}</div></div>')
    btn_bg = contrasting(r, bg, 60)
    btn_fg = contrasting(r, btn_bg, 110)
    buttons = "".join(f'<span {p.b()} style="display:inline-block;margin:10px;padding:6px 16px;background:{rgb(btn_bg)};'
                      f'color:{rgb(btn_fg)};border-radius:4px">{p.esc(r.choice(["Save", "Cancel", "Submit", "Apply", "OK", "Sign in", "Next", "Copy token"]))}</span>'
                      for _ in range(r.randint(1, 3)))
    return f'<div style="font-family:\'{font}\';font-size:{size}px;color:{rgb(fg)}">' + "".join(rows) + buttons + "</div>"


def layout_toolbar(p, bg, fg):
    r = p.r
    font = r.choice(SANS)
    size = p.fsize
    bar_bg = shade(bg, r.randint(-40, 40))
    bar_fg = contrasting(r, bar_bg, 110)
    items = []
    for _ in range(r.randint(3, 10)):
        icon = f'<span style="display:inline-block;width:{size}px;height:{size}px;background:{rgb(contrasting(r, bar_bg, 50))};margin-right:6px;vertical-align:middle;border-radius:{r.randint(0, 8)}px"></span>' if r.random() < 0.4 else ""
        items.append(f'<span style="margin:0 {r.randint(8, 24)}px">{icon}<span {p.b()}>{p.esc(textgen.short(r) if r.random() < 0.3 else r.choice(textgen.WORDS).capitalize())}</span></span>')
    side = "".join(f'<div {p.b()} style="padding:{r.randint(3, 9)}px 12px">{p.esc(textgen.short(r))}</div>'
                   for _ in range(r.randint(4, 16)))
    main = layout_document(p, bg, fg) if r.random() < 0.5 else layout_table(p, bg, fg)
    return (f'<div style="background:{rgb(bar_bg)};color:{rgb(bar_fg)};padding:{r.randint(4, 12)}px 0;font-family:\'{font}\';font-size:{size}px">'
            + "".join(items) + '</div><div style="display:flex">'
            f'<div style="width:{r.randint(140, 280)}px;background:{rgb(shade(bg, -15 if lum(bg) > 128 else 15))};font-family:\'{font}\';font-size:{size}px;color:{rgb(fg)}">{side}</div>'
            f'<div style="flex:1">{main}</div></div>')


def layout_chat(p, bg, fg):
    r = p.r
    font = r.choice(SANS)
    size = p.fsize
    msgs = []
    for _ in range(r.randint(4, 14)):
        bub = shade(bg, r.randint(-35, 35))
        c = contrasting(r, bub, 110)
        who = p.esc(r.choice(textgen.NAMES).capitalize() + " " + textgen.timestamp(r)[11:16])
        body = p.esc(" ".join(textgen.line(r, r.choice(["prose", "value", "mixed", "code"])) for _ in range(r.randint(1, 3))))
        msgs.append(f'<div style="margin:8px {r.randint(10, 200)}px;padding:8px 12px;background:{rgb(bub)};color:{rgb(c)};border-radius:10px">'
                    f'<div {p.b()} style="font-weight:bold;font-size:{max(9, size - 2)}px">{who}</div><div {p.b()}>{body}</div></div>')
    return f'<div style="font-family:\'{font}\';font-size:{size}px">' + "".join(msgs) + "</div>"


LAYOUTS = [(layout_document, 22), (layout_terminal, 18), (layout_editor, 14), (layout_table, 16),
           (layout_form, 10), (layout_toolbar, 12), (layout_chat, 8)]


def make_page(r, screen=None):
    """Returns (html, (css_w, css_h, dpr), layout name)."""
    w, h, dpr = screen or r.choice(SCREENS)
    # Device-pixel text height from 9 to 40 px, favouring common UI sizes.
    device = r.choice([r.randint(9, 16), r.randint(9, 22), r.randint(12, 40)])
    fsize = max(6, round(device / dpr))
    bg, fg = theme(r)
    p = Page(r, fsize)
    fn = r.choices([f for f, _ in LAYOUTS], weights=[wt for _, wt in LAYOUTS])[0]
    body = fn(p, bg, fg)
    weight = r.choice(["normal", "normal", "normal", "500", "bold"])
    # Most terminals and editors draw operators as typed; a few turn ligatures on.
    lig = "normal" if r.random() < 0.15 else "none"
    doc = (f"<!doctype html><html><head><meta charset='utf-8'><style>body{{margin:0;background:{rgb(bg)};"
           f"color:{rgb(fg)};font-weight:{weight};font-variant-ligatures:{lig}}} *{{font-variant-ligatures:{lig}}} pre{{white-space:pre}} *{{box-sizing:border-box}}</style></head>"
           f"<body>{body}</body></html>")
    return doc, (w, h, dpr), fn.__name__
