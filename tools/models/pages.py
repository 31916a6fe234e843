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
    return table_html(p, font, size, fg, bg, zebra, f' style="background:{rgb(head_bg)}"', cols, (5, 35), pad,
                      border, lambda c: textgen.short(r))


def table_html(p, font, size, fg, bg, zebra, head_style, cols, rows, pad, border, cell):
    """A table of cols columns under a head of short words, rows (lo, hi) rows of cell(column)
    on zebra stripes; the random draws in the order both table layouts have always made them."""
    r = p.r
    head = "".join(f'<th {p.b()} style="text-align:left;padding:{pad};border:{border}">{p.esc(textgen.short(r))}</th>'
                   for _ in range(cols))
    body = []
    for i in range(r.randint(*rows)):
        cells = "".join(f'<td {p.b()} style="padding:{pad};border:{border}">{p.esc(cell(c))}</td>'
                        for c in range(cols))
        body.append(f'<tr style="background:{rgb(zebra if i % 2 else bg)}">{cells}</tr>')
    return (f'<table style="border-collapse:collapse;margin:{r.randint(4, 30)}px;font-family:\'{font}\';font-size:{size}px;color:{rgb(fg)}">'
            f'<tr{head_style}>{head}</tr>' + "".join(body) + "</table>")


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


# Boxes (x, y, w, h, kind) in device pixels of the drawn things that are not text (avatars,
# icons, badges, toggles, checkboxes): an avatar's initials are drawn by a pseudo-element, so
# they stay out of the words, and a line cut that takes in such a thing is labelled without it.
DECOR_JS = r"""
(() => {
  const dpr = window.devicePixelRatio, vw = innerWidth, vh = innerHeight;
  return [...document.querySelectorAll('[data-d]')].map(el => {
    const b = el.getBoundingClientRect();
    return [b.left * dpr, b.top * dpr, b.width * dpr, b.height * dpr, el.dataset.d];
  }).filter(d => d[2] > 0 && d[3] > 0 && d[0] < vw * dpr && d[1] < vh * dpr &&
               d[0] + d[2] > 0 && d[1] + d[3] > 0);
})()
"""

# Drawn text that is no word: initials of avatars.
DECOR_STYLE = "<style>[data-t]::after{content:attr(data-t)}</style>"


def accent(r, bg, min_diff=60):
    """A saturated colour apart from bg, as status badges and avatars use."""
    for _ in range(50):
        c = [r.randint(0, 80), r.randint(60, 200), r.randint(150, 255)]
        r.shuffle(c)
        c = tuple(c)
        if abs(lum(c) - lum(bg)) >= min_diff:
            return c
    return contrasting(r, bg, min_diff)


def avatar(p, size, bg, kind=None):
    """A round (or rounded-square) avatar: initials, a picture-like blend, or a plain disc, at
    times with a status dot."""
    r = p.r
    kind = kind or r.choice(["initials", "initials", "picture", "picture", "plain"])
    c = accent(r, bg, 30)
    radius = "50%" if r.random() < 0.8 else f"{r.randint(3, size // 4 + 3)}px"
    style = (f"display:inline-block;flex:none;width:{size}px;height:{size}px;border-radius:{radius};"
             f"vertical-align:middle;overflow:hidden;position:relative")
    inner = ""
    if kind == "initials":
        ink = contrasting(r, c, 100)
        initials = "".join(r.choice("ABCDEFGHJKLMNOPRSTVWZ") for _ in range(r.choice([1, 2, 2])))
        style += (f";background:{rgb(c)};color:{rgb(ink)};font-size:{max(6, int(size * r.uniform(0.36, 0.5)))}px;"
                  f"line-height:{size}px;text-align:center;font-weight:{r.choice(['normal', 'bold'])}")
        attrs = f'data-t="{initials}"'
    else:
        attrs = ""
        if kind == "picture":
            skin = r.choice([(241, 194, 125), (224, 172, 105), (141, 85, 36), (198, 134, 66), (255, 219, 172)])
            hair = tuple(r.randint(10, 120) for _ in range(3))
            back = tuple(r.randint(40, 230) for _ in range(3))
            style += (f";background:radial-gradient(circle at 50% 40%, {rgb(skin)} 0 {r.randint(20, 28)}%,"
                      f" {rgb(hair)} {r.randint(29, 33)}% {r.randint(34, 38)}%, transparent 39%),"
                      f" radial-gradient(ellipse at 50% 105%, {rgb(accent(r, back, 20))} 0 45%, transparent 46%),"
                      f" linear-gradient({r.randint(0, 360)}deg, {rgb(back)}, {rgb(shade(back, r.randint(-60, 60)))})")
        else:
            style += f";background:{rgb(c)}"
    if r.random() < 0.25:
        dot = max(4, size // 4)
        inner = (f'<span style="position:absolute;right:0;bottom:0;width:{dot}px;height:{dot}px;border-radius:50%;'
                 f'background:{rgb(r.choice([(46, 204, 113), (241, 196, 15), (231, 76, 60), (149, 165, 166)]))};'
                 f'border:1px solid {rgb(bg)}"></span>')
    return f'<span data-d="avatar" {attrs} style="{style}">{inner}</span>'


_ICON_SHAPES = [
    '<circle cx="12" cy="12" r="8" fill="none" stroke="{c}" stroke-width="2"/>',
    '<circle cx="10" cy="10" r="6" fill="none" stroke="{c}" stroke-width="2"/><path d="M15 15l6 6" stroke="{c}" stroke-width="2"/>',
    '<path d="M4 6h16M4 12h16M4 18h16" stroke="{c}" stroke-width="2"/>',
    '<path d="M8 4l8 8-8 8" fill="none" stroke="{c}" stroke-width="2"/>',
    '<path d="M12 2l3 7h7l-6 4 2 8-6-5-6 5 2-8-6-4h7z" fill="{c}"/>',
    '<rect x="4" y="4" width="16" height="16" rx="3" fill="{c}"/>',
    '<path d="M5 12l5 5 9-10" fill="none" stroke="{c}" stroke-width="2.5"/>',
    '<path d="M6 6l12 12M18 6L6 18" stroke="{c}" stroke-width="2"/>',
    '<path d="M3 7h7l2 2h9v10H3z" fill="{c}"/>',
    '<path d="M6 2h9l4 4v16H6z" fill="none" stroke="{c}" stroke-width="2"/>',
    '<circle cx="12" cy="12" r="3" fill="{c}"/><circle cx="12" cy="12" r="8" fill="none" stroke="{c}" stroke-width="3" stroke-dasharray="3 2"/>',
    '<rect x="5" y="10" width="14" height="10" rx="2" fill="{c}"/><path d="M8 10V7a4 4 0 0 1 8 0v3" fill="none" stroke="{c}" stroke-width="2"/>',
    '<circle cx="5" cy="12" r="2" fill="{c}"/><circle cx="12" cy="12" r="2" fill="{c}"/><circle cx="19" cy="12" r="2" fill="{c}"/>',
    '<rect x="8" y="8" width="12" height="12" rx="2" fill="none" stroke="{c}" stroke-width="2"/><path d="M4 16V4h12" fill="none" stroke="{c}" stroke-width="2"/>',
]


def icon(p, size, colour, kind="icon"):
    shape = p.r.choice(_ICON_SHAPES).format(c=rgb(colour))
    return (f'<svg data-d="{kind}" width="{size}" height="{size}" viewBox="0 0 24 24" '
            f'style="flex:none;vertical-align:middle">{shape}</svg>')


def dot_badge(p, size, colour):
    return (f'<span data-d="badge" style="display:inline-block;flex:none;width:{size}px;height:{size}px;'
            f'border-radius:{p.r.choice(["50%", "50%", "2px"])};background:{rgb(colour)};vertical-align:middle"></span>')


def pill(p, text, bg, solid=None):
    """A status pill or chip: its text is text, its rounded background is not."""
    r = p.r
    c = accent(r, bg, 20)
    solid = r.random() < 0.5 if solid is None else solid
    back = c if solid else shade(bg, r.randint(-25, 25))
    ink = contrasting(r, back, 110) if solid else c if abs(lum(c) - lum(back)) > 90 else contrasting(r, back, 110)
    close = icon(p, max(8, int(p.fsize * 0.8)), ink, "chip-close") if r.random() < 0.2 else ""
    dot = dot_badge(p, max(5, p.fsize // 2), c) + "&nbsp;" if not solid and r.random() < 0.4 else ""
    return (f'<span style="display:inline-flex;align-items:center;gap:4px;padding:{r.randint(1, 4)}px {r.randint(6, 12)}px;'
            f'border-radius:{r.choice(["999px", "999px", "4px"])};background:{rgb(back)};color:{rgb(ink)};'
            f'font-size:{max(6, p.fsize - r.randint(0, 3))}px;border:{r.choice(["none", "1px solid " + rgb(c)])}">'
            f'{dot}<span {p.b()}>{p.esc(text)}</span>{close}</span>')


def toggle(p, on, bg):
    r = p.r
    h = max(10, int(p.fsize * r.uniform(1.0, 1.5)))
    track = accent(r, bg, 30) if on else shade(bg, -60 if lum(bg) > 128 else 60)
    knob = h - 4
    return (f'<span data-d="toggle" style="display:inline-block;flex:none;position:relative;width:{int(h * 1.8)}px;height:{h}px;'
            f'border-radius:{h // 2}px;background:{rgb(track)};vertical-align:middle">'
            f'<span style="position:absolute;top:2px;{"right" if on else "left"}:2px;width:{knob}px;height:{knob}px;'
            f'border-radius:50%;background:rgb(255,255,255)"></span></span>')


def checkbox(p, on, bg, fg):
    r = p.r
    s = max(9, int(p.fsize * r.uniform(0.9, 1.2)))
    c = accent(r, bg, 30)
    if r.random() < 0.25:  # a radio button
        inner = f'<circle cx="12" cy="12" r="5" fill="{rgb(c)}"/>' if on else ""
        return (f'<svg data-d="radio" width="{s}" height="{s}" viewBox="0 0 24 24" style="flex:none;vertical-align:middle">'
                f'<circle cx="12" cy="12" r="10" fill="none" stroke="{rgb(c if on else fg)}" stroke-width="2"/>{inner}</svg>')
    box = (f'<rect x="2" y="2" width="20" height="20" rx="{r.randint(0, 5)}" fill="{rgb(c) if on else "none"}" '
           f'stroke="{rgb(c if on else fg)}" stroke-width="2"/>')
    tick = '<path d="M6 12l4 4 8-9" fill="none" stroke="rgb(255,255,255)" stroke-width="3"/>' if on else ""
    return (f'<svg data-d="checkbox" width="{s}" height="{s}" viewBox="0 0 24 24" style="flex:none;vertical-align:middle">'
            f'{box}{tick}</svg>')


def person_name(r):
    first = r.choice(textgen.NAMES).replace("'", "").split(".")[0].capitalize()
    return first + (" " + r.choice(textgen.WORDS).capitalize() if r.random() < 0.7 else "")


def cell_value(r):
    """Cell text that real screens hold and the plain cells rarely do."""
    k = r.randrange(7)
    if k == 0:
        return textgen.checked_value(r)
    if k == 1:
        return textgen.underscored_value(r)
    if k == 2:
        return textgen.snake(r)
    if k == 3:
        return textgen.short(r)
    if k == 4:
        return textgen.timestamp(r)[:r.choice([10, 16, 19])]
    if k == 5:
        return textgen.email(r)
    return textgen.number(r)


STATUS = ["Active", "Pending", "Failed", "Paid", "Overdue", "Draft", "Admin", "Owner", "Member",
          "Guest", "Online", "Offline", "Blocked", "Verified", "Expired", "Revoked", "Live",
          "Test", "Beta", "New", "Done", "Open", "Closed", "Merged", "v2", "Read only"]


def layout_people(p, bg, fg):
    """A list or table of people or items: avatars, icons, checkboxes and toggles beside text,
    status pills, zebra stripes, highlighted rows, and rows wide and sparse."""
    r = p.r
    font = r.choice(SANS + SANS + MONO)
    size = p.fsize
    av = int(size * r.uniform(1.6, 2.8))
    gap = r.choice([r.randint(4, 10), r.randint(8, 16)])
    cols = r.sample(["email", "value", "status", "date", "number", "toggle", "value", "actions"],
                    r.randint(1, 5))
    wide = r.random() < 0.5
    zebra = r.random() < 0.5
    zebra_c = shade(bg, r.choice([-6, -10, -16]) if lum(bg) > 128 else r.choice([6, 10, 16]))
    hi = shade(accent(r, bg, 0), 0)
    hi = tuple(int(0.25 * a + 0.75 * b) for a, b in zip(hi, bg)) if r.random() < 0.6 else hi
    hi_fg = contrasting(r, hi, 110) if abs(lum(hi) - lum(fg)) < 90 else fg
    rule_c = shade(bg, -25 if lum(bg) > 128 else 25)
    pad = f"{r.randint(4, 14)}px {r.randint(8, 28)}px"
    check = r.random() < 0.4
    rows = []
    for i in range(r.randint(5, 25)):
        row_bg = zebra_c if zebra and i % 2 else bg
        row_fg = fg
        if r.random() < 0.12:
            row_bg, row_fg = hi, hi_fg
        lead = checkbox(p, r.random() < 0.3, row_bg, row_fg) if check else ""
        lead_kind = r.random()
        if lead_kind < 0.55:
            lead += avatar(p, av, row_bg)
        elif lead_kind < 0.75:
            lead += icon(p, max(10, int(size * r.uniform(1.0, 1.6))), contrasting(r, row_bg, 60))
        elif lead_kind < 0.85:
            lead += dot_badge(p, max(6, size // 2), accent(r, row_bg, 30))
        name = person_name(r) if r.random() < 0.6 else r.choice([textgen.snake(r), textgen.short(r)])
        sub = ""
        if r.random() < 0.4:
            sub = (f'<div {p.b()} style="font-size:{max(6, size - 2)}px;opacity:0.75">'
                   f'{p.esc(r.choice([textgen.email(r), textgen.snake(r, upper=False), textgen.prose(r, 3)]))}</div>')
        first = (f'<td style="padding:{pad}"><div style="display:flex;align-items:center;gap:{gap}px">{lead}'
                 f'<div><div {p.b()}>{p.esc(name)}</div>{sub}</div></div></td>')
        cells = [first]
        for c in cols:
            if c == "status":
                inner = pill(p, r.choice(STATUS), row_bg)
            elif c == "toggle":
                inner = toggle(p, r.random() < 0.5, row_bg)
            elif c == "actions":
                inner = "".join(icon(p, max(10, int(size * 1.2)), contrasting(r, row_bg, 50)) + "&nbsp;"
                                for _ in range(r.randint(1, 3)))
            elif c == "email":
                inner = f'<span {p.b()}>{p.esc(textgen.email(r))}</span>'
            elif c == "date":
                inner = f'<span {p.b()}>{p.esc(textgen.timestamp(r)[:r.choice([10, 16])])}</span>'
            elif c == "number":
                inner = f'<span {p.b()}>{p.esc(textgen.number(r))}</span>'
            else:
                inner = f'<span {p.b()}>{p.esc(cell_value(r))}</span>'
            align = r.choice(["left", "left", "right", "center"])
            cells.append(f'<td style="padding:{pad};text-align:{align}">{inner}</td>')
        border = f"border-bottom:1px solid {rgb(rule_c)}" if r.random() < 0.5 else ""
        rows.append(f'<tr style="background:{rgb(row_bg)};color:{rgb(row_fg)};{border}">{"".join(cells)}</tr>')
    head = ""
    if r.random() < 0.7:
        head = f'<tr style="font-size:{max(6, size - 1)}px;text-transform:{r.choice(["none", "uppercase"])}">' + "".join(
            f'<th {p.b()} style="text-align:left;padding:{pad};font-weight:{r.choice(["bold", "600", "normal"])}">'
            f'{p.esc(r.choice(textgen.WORDS).capitalize())}</th>' for _ in range(len(cols) + 1)) + "</tr>"
    title = (f'<div {p.b()} style="font-size:{int(size * 1.4)}px;font-weight:bold;margin:{r.randint(8, 20)}px">'
             f'{p.esc(textgen.prose(r, r.randint(1, 3)))}</div>') if r.random() < 0.6 else ""
    return (DECOR_STYLE + f'<div style="font-family:\'{font}\';font-size:{size}px;color:{rgb(fg)}">{title}'
            f'<table style="border-collapse:collapse;margin:{r.randint(0, 24)}px;{"width:calc(100% - 48px)" if wide else ""}">'
            + head + "".join(rows) + "</table></div>")


def pem_pre(p, lines, font, size, fg, bg):
    frame = shade(bg, -10 if lum(bg) > 128 else 10)
    return (f'<pre {p.b()} style="margin:{p.r.randint(4, 16)}px;padding:{p.r.randint(4, 12)}px;background:{rgb(frame)};'
            f'font-family:\'{font}\';font-size:{size}px;color:{rgb(fg)};line-height:{p.r.choice(["1.2", "1.35", "normal"])}">'
            + p.esc("\n".join(lines)) + "</pre>")


def layout_keys(p, bg, fg):
    """Settings and secrets pages: key blocks, API keys with copy icons, snake_case settings,
    dot leaders and ruled headings."""
    r = p.r
    font = r.choice(SANS)
    mono = r.choice(MONO)
    size = p.fsize
    parts = [DECOR_STYLE]
    for _ in range(r.randint(2, 6)):
        k = r.randrange(5)
        heading = p.esc(textgen.prose(r, r.randint(1, 4)).rstrip(".!?"))
        if k == 0:
            parts.append(f'<div {p.b()} style="margin:12px 16px 2px;font-weight:bold">{heading}</div>')
            parts.append(pem_pre(p, textgen.pem_block(r), mono, max(6, size - r.randint(0, 2)), fg, bg))
        elif k == 1:
            card = shade(bg, -8 if lum(bg) > 128 else 12)
            items = []
            for _ in range(r.randint(1, 5)):
                val = r.choice([textgen.underscored_value(r), textgen.secret_token(r), textgen.checked_value(r)])
                if r.random() < 0.3:
                    val = val[:r.randint(6, 12)] + r.choice(["*", "*", "."]) * r.randint(4, 24)
                items.append(f'<div style="display:flex;align-items:center;gap:{r.randint(6, 14)}px;margin:6px 0">'
                             f'{icon(p, int(size * 1.2), contrasting(r, card, 60)) if r.random() < 0.5 else ""}'
                             f'<span {p.b()} style="min-width:{r.randint(80, 220)}px">{p.esc(textgen.snake(r) if r.random() < 0.5 else textgen.short(r))}</span>'
                             f'<code {p.b()} style="font-family:\'{mono}\';padding:2px 6px;background:{rgb(shade(card, -12 if lum(card) > 128 else 12))};border-radius:4px">{p.esc(val)}</code>'
                             f'{icon(p, int(size * 1.1), contrasting(r, card, 50), "copy")}'
                             f'{pill(p, r.choice(STATUS), card) if r.random() < 0.4 else ""}</div>')
            parts.append(f'<div style="margin:12px 16px;padding:12px 16px;background:{rgb(card)};border-radius:{r.randint(0, 10)}px">'
                         f'<div {p.b()} style="font-weight:bold;margin-bottom:6px">{heading}</div>{"".join(items)}</div>')
        elif k == 2:
            rows = []
            for _ in range(r.randint(2, 8)):
                on = r.random() < 0.5
                ctl = toggle(p, on, bg) if r.random() < 0.5 else checkbox(p, on, bg, fg)
                lbl = textgen.snake(r) if r.random() < 0.4 else textgen.prose(r, r.randint(1, 5)).rstrip(".")
                rows.append(f'<div style="display:flex;align-items:center;gap:{r.randint(6, 16)}px;margin:{r.randint(4, 10)}px 16px">'
                            + (ctl + f'<span {p.b()}>{p.esc(lbl)}</span>' if r.random() < 0.6 else
                               f'<span {p.b()} style="flex:1">{p.esc(lbl)}</span>' + ctl) + "</div>")
            parts.append(f'<div {p.b()} style="margin:12px 16px 2px;font-weight:bold">{heading}</div>' + "".join(rows))
        elif k == 3:
            parts.append(layout_leaders_block(p, bg, fg, r.choice([font, mono])))
        else:
            ch = r.choice("-=_*#~")
            n = textgen.run_length(r)
            plain = r.choice([heading + "\n" + ch * max(2, len(heading)), ch * n + "\n" + heading + "\n" + ch * n,
                              ch * r.randint(2, 6) + " " + heading + " " + ch * r.randint(2, 30)])
            body = "\n".join(textgen.snake_kv(r) for _ in range(r.randint(1, 6)))
            parts.append(f'<pre {p.b()} style="margin:10px 16px;font-family:\'{mono}\';font-size:{size}px">'
                         f'{p.esc(plain + chr(10) + body)}</pre>')
    return f'<div style="font-family:\'{font}\';font-size:{size}px;color:{rgb(fg)}">' + "".join(parts) + "</div>"


def layout_leaders_block(p, bg, fg, font):
    """A table of contents, receipt or spec sheet with dot leaders: text dots (spaced or not)
    or a dotted border between the two sides."""
    r = p.r
    width = r.randint(240, 700)
    rows = []
    for _ in range(r.randint(3, 12)):
        left = r.choice([textgen.prose(r, r.randint(1, 4)).rstrip(".!?"), textgen.snake(r), r.choice(textgen.WORDS).capitalize()])
        right = r.choice([textgen.number(r), str(r.randint(1, 400)), f"{r.uniform(0, 999):.2f}",
                          textgen.checked_value(r), textgen.underscored_value(r)])
        k = r.random()
        if k < 0.5:
            rows.append(f'<div {p.b()} style="white-space:pre">{p.esc(textgen.dot_leader(r, left, right))}</div>')
        elif k < 0.8:
            rows.append(f'<div style="display:flex;align-items:baseline;width:{width}px"><span {p.b()}>{p.esc(left)}</span>'
                        f'<span style="flex:1;border-bottom:{r.choice(["2px dotted", "1px dotted", "1px dashed"])} {rgb(shade(fg, -60 if lum(fg) > 128 else 60))};margin:0 6px"></span>'
                        f'<span {p.b()}>{p.esc(right)}</span></div>')
        else:
            rows.append(f'<div style="display:flex;width:{width}px;justify-content:space-between"><span {p.b()}>{p.esc(left)}</span>'
                        f'<span {p.b()}>{p.esc(right)}</span></div>')
    return (f'<div style="margin:12px {r.randint(16, 60)}px;font-family:\'{font}\';line-height:{r.choice(["1.3", "1.6", "2"])}">'
            + "".join(rows) + "</div>")


CONSOLE_THEMES = {
    "cmd": [((12, 12, 12), (204, 204, 204)), ((0, 0, 0), (192, 192, 192))],
    "powershell": [((1, 36, 86), (238, 237, 240)), ((12, 12, 12), (204, 204, 204))],
    "mac": [((255, 255, 255), (0, 0, 0)), ((30, 30, 30), (230, 230, 230)), ((40, 44, 52), (171, 178, 191))],
    "linux": [((48, 10, 36), (255, 255, 255)), ((0, 0, 0), (170, 170, 170)), ((0, 43, 54), (131, 148, 150))],
}


def layout_console(p, bg, fg):
    """A console window of one system, with its title bar: prompts and paths of that system,
    listings, key blocks, ASCII tables and separators."""
    r = p.r
    system = r.choice(list(CONSOLE_THEMES))
    if r.random() < 0.6:
        bg, fg = r.choice(CONSOLE_THEMES[system])
    font = r.choice(["Liberation Mono", "DejaVu Sans Mono", "Noto Mono", "Cousine"] if system in ("cmd", "powershell") else MONO)
    bar = shade(bg, -25 if lum(bg) > 128 else 35)
    bar_fg = contrasting(r, bar, 100)
    title = p.esc(r.choice({"cmd": ["Command Prompt", "cmd.exe"], "powershell": ["Windows PowerShell", "PowerShell"],
                            "mac": ["Terminal", "zsh", "bash"], "linux": ["Terminal", "bash", "tmux"]}[system]
                           + [textgen.console_prompt(r, system).strip()]))
    if system in ("cmd", "powershell"):
        buttons = "".join(f'<svg data-d="window" width="{p.fsize + 6}" height="{p.fsize + 6}" viewBox="0 0 24 24" style="margin-left:14px">'
                          f'<path d="{d}" fill="none" stroke="{rgb(bar_fg)}" stroke-width="1.5"/></svg>'
                          for d in ["M5 12h14", "M6 6h12v12H6z", "M6 6l12 12M18 6L6 18"])
        titlebar = (f'<div style="display:flex;align-items:center;justify-content:space-between;padding:6px 10px;background:{rgb(bar)};'
                    f'color:{rgb(bar_fg)};font-family:\'{r.choice(SANS)}\';font-size:{max(6, p.fsize - 1)}px">'
                    f'<span style="display:flex;align-items:center;gap:8px">{icon(p, p.fsize + 4, accent(r, bar))}<span {p.b()}>{title}</span></span><span>{buttons}</span></div>')
    else:
        lights = "".join(dot_badge(p, max(8, p.fsize - 2), c) + "&nbsp;" for c in [(255, 95, 86), (255, 189, 46), (39, 201, 63)])
        titlebar = (f'<div style="display:flex;align-items:center;padding:6px 10px;background:{rgb(bar)};color:{rgb(bar_fg)};'
                    f'font-family:\'{r.choice(SANS)}\';font-size:{max(6, p.fsize - 1)}px"><span>{lights}</span>'
                    f'<span {p.b()} style="flex:1;text-align:center">{title}</span></div>')
    lines = textgen.console_session(r, system, r.randint(12, 60))
    colours = [fg] * 6 + [accent(r, bg, 90), contrasting(r, bg, 110)]
    body = "\n".join(f'<span style="color:{rgb(r.choice(colours))}">{p.esc(ln)}</span>' for ln in lines)
    return (DECOR_STYLE + f'<div style="background:{rgb(bg)};min-height:100vh">{titlebar}<pre {p.b()} style="margin:0;padding:{r.randint(2, 12)}px;'
            f'font-family:\'{font}\';font-size:{p.fsize}px;line-height:{r.choice(["1.0", "1.15", "1.25", "normal"])};'
            f'color:{rgb(fg)}">{body}</pre></div>')


def code_file_lines(r, n):
    """Lines of a source, config or key file as an editor shows them."""
    kind = r.choice(["code", "code", "env", "pem", "yaml", "sql"])
    if kind == "pem":
        return textgen.pem_block(r, body_lines=r.randint(max(1, n - 3), max(1, n - 2)))[:n], ".pem"
    out = []
    for _ in range(n):
        k = r.random()
        if kind == "env":
            out.append(r.choice([textgen.snake_kv(r), "# " + textgen.rule(r), "# " + textgen.prose(r, 4), ""]) if k < 0.3 else
                       textgen.snake(r, upper=True) + "=" + r.choice([textgen.underscored_value(r), textgen.secret_token(r), textgen.checked_value(r)]))
        elif kind == "yaml":
            out.append(" " * r.choice([0, 2, 4]) + textgen.snake(r, upper=False) + ": " +
                       r.choice([textgen.underscored_value(r), textgen.number(r), textgen.checked_value(r), "true", ""]))
        elif kind == "sql":
            out.append(r.choice([f"SELECT {textgen.snake(r, 2, False)}, {textgen.snake(r, 2, False)} FROM {textgen.snake(r, 2, False)}",
                                 f"  WHERE {textgen.snake(r, 2, False)} = '{textgen.checked_value(r)}'",
                                 "-- " + textgen.rule(r), f"INSERT INTO {textgen.snake(r, 2, False)} VALUES ('{textgen.underscored_value(r)}');"]))
        else:
            out.append(r.choice([
                f"{textgen.snake(r, upper=False)} = {r.choice([textgen.number(r), repr(textgen.underscored_value(r)), textgen.snake(r, upper=False) + '()'])}",
                f"def {textgen.snake(r, upper=False)}({textgen.snake(r, 2, False)}, {textgen.snake(r, 2, False)}=None):",
                f"    return self.{textgen.snake(r, upper=False)}[{textgen.snake(r, 1, True)}]",
                f"{textgen.snake(r, upper=True)} = \"{r.choice([textgen.underscored_value(r), textgen.checked_value(r)])}\"",
                "# " + textgen.rule(r) + (" " + textgen.prose(r, 3) + " " + textgen.rule(r) if r.random() < 0.4 else ""),
                "/* " + "*" * r.randint(2, 40) + " */", "// " + textgen.prose(r, r.randint(2, 8)),
                textgen.code_line(r), ""]))
    return out, {"env": ".env", "yaml": ".yaml", "sql": ".sql"}.get(kind, "." + r.choice(["py", "rs", "ts", "go"]))


def layout_code(p, bg, fg):
    """A code editor: file tree with icons, tabs, a gutter of line numbers with breakpoints,
    change bars and fold marks, and source, config or key files."""
    r = p.r
    mono = r.choice(MONO)
    sans = r.choice(SANS)
    size = p.fsize
    side = shade(bg, -10 if lum(bg) > 128 else 10)
    gutter = shade(bg, r.choice([0, -6, 6]))
    num_c = shade(fg, -90 if lum(fg) > 128 else 90)
    n = r.randint(12, 50)
    lines, ext = code_file_lines(r, n)
    start = r.choice([1, 1, r.randint(2, 900)])
    tree = []
    for _ in range(r.randint(4, 20)):
        depth = r.randint(0, 3)
        name = textgen.snake(r, upper=False) + r.choice([ext, ".py", ".md", ".json", ""])
        tree.append(f'<div style="display:flex;align-items:center;gap:5px;padding:2px 0 2px {8 + 12 * depth}px">'
                    f'{icon(p, max(8, size), accent(r, side, 30))}<span {p.b()}>{p.esc(name)}</span></div>')
    tabs = "".join(f'<span style="display:inline-flex;align-items:center;gap:6px;padding:5px 12px;background:{rgb(shade(side, r.randint(-15, 15)))}">'
                   f'{icon(p, max(8, size), accent(r, side, 30))}<span {p.b()}>{p.esc(textgen.snake(r, 2, False) + ext)}</span>'
                   f'{icon(p, max(8, size - 2), num_c, "tab-close") if r.random() < 0.5 else ""}</span>' for _ in range(r.randint(1, 4)))
    marks = r.random() < 0.6
    gut = []
    for i in range(n):
        m = ""
        if marks:
            k = r.random()
            if k < 0.05:
                m = dot_badge(p, max(6, size - 3), (229, 57, 53))
            elif k < 0.12:
                m = f'<span data-d="change" style="display:inline-block;width:3px;height:{size}px;background:{rgb(r.choice([(76, 175, 80), (33, 150, 243), (244, 67, 54)]))}"></span>'
            elif k < 0.17:
                m = icon(p, max(6, size - 2), num_c, "fold")
        gut.append(f'<div style="display:flex;align-items:center;justify-content:flex-end;gap:4px;height:{int(size * 1.4)}px">'
                   f'<span {p.b()}>{start + i}</span><span style="display:inline-flex;width:{size}px">{m}</span></div>')
    code = "".join(f'<div {p.b()} style="height:{int(size * 1.4)}px;white-space:pre">{p.esc(ln) if ln else " "}</div>' for ln in lines)
    # The tree grows with its names: text overflowing into the code would overlap it.
    tree_html = (f'<div style="flex:none;padding:6px {r.randint(8, 40)}px 0 0;background:{rgb(side)};font-family:\'{sans}\';'
                 f'font-size:{max(6, size - 1)}px;white-space:nowrap">{"".join(tree)}</div>') if r.random() < 0.6 else ""
    return (f'<div style="display:flex;color:{rgb(fg)};min-height:100vh">{tree_html}<div style="flex:1">'
            f'<div style="font-family:\'{sans}\';font-size:{max(6, size - 1)}px;background:{rgb(side)}">{tabs}</div>'
            f'<div style="display:flex;font-family:\'{mono}\';font-size:{size}px">'
            f'<div style="background:{rgb(gutter)};color:{rgb(num_c)};padding:0 {r.randint(2, 10)}px;line-height:{int(size * 1.4)}px">{"".join(gut)}</div>'
            f'<div style="padding-left:{r.randint(4, 20)}px;line-height:{int(size * 1.4)}px">{code}</div></div></div></div>')


def layout_leaders(p, bg, fg):
    r = p.r
    font = r.choice(SANS + SERIF + MONO)
    parts = [f'<div {p.b()} style="font-size:{int(p.fsize * 1.5)}px;font-weight:bold;margin:14px 20px">'
             f'{p.esc(textgen.prose(r, r.randint(1, 4)))}</div>']
    for _ in range(r.randint(1, 3)):
        parts.append(layout_leaders_block(p, bg, fg, font))
        if r.random() < 0.5:
            parts.append(f'<pre {p.b()} style="margin:6px 20px;font-family:\'{r.choice(MONO)}\'">'
                         f'{p.esc(textgen.rule(r))}</pre>')
    return f'<div style="font-family:\'{font}\';font-size:{p.fsize}px;color:{rgb(fg)}">' + "".join(parts) + "</div>"


def layout_key_editor(p, bg, fg):
    """An editor or viewer with a line-number gutter beside a key block among code lines; some
    lines wrap, the rest of a wrapped line going on under the text without a number of its own."""
    r = p.r
    font = r.choice(MONO)
    size = p.fsize
    gutter = shade(bg, -12 if lum(bg) > 128 else 12)
    before = [textgen.line(r, r.choice(["code", "kv", "value"])) for _ in range(r.randint(0, 8))]
    after = [textgen.line(r, r.choice(["code", "kv", "value"])) for _ in range(r.randint(0, 8))]
    wrap = r.randint(28, 60) if r.random() < 0.35 else 0
    first = r.randint(1, 300)
    nums, lines = [], []
    for i, txt in enumerate(before + textgen.pem_block(r) + after):
        pieces = [txt[k:k + wrap] for k in range(0, len(txt), wrap)] if wrap and txt else [txt]
        for k, piece in enumerate(pieces):
            nums.append(str(first + i) if k == 0 else "")
            lines.append(piece)
    return (f'<div style="display:flex;margin-top:{r.randint(4, 40)}px"><pre {p.b()} style="margin:0;padding:0 8px;'
            f'background:{rgb(gutter)};color:{rgb(shade(fg, -80 if lum(fg) > 128 else 80))};font-family:\'{font}\';'
            f'font-size:{size}px;text-align:right">' + "\n".join(nums) +
            f'</pre><pre {p.b()} style="margin:0 0 0 {r.randint(4, 24)}px;font-family:\'{font}\';font-size:{size}px;'
            f'color:{rgb(fg)}">' + p.esc("\n".join(lines)) + "</pre></div>")


def layout_cells(p, bg, fg):
    """A dense table of values whose check digits or shape must hold: IBANs, cards, ids."""
    r = p.r
    font = r.choice(SANS + MONO)
    size = p.fsize
    cols = r.randint(3, 7)
    zebra = shade(bg, -10 if lum(bg) > 128 else 10)
    border = r.choice(["none", f"1px solid {rgb(shade(bg, -50 if lum(bg) > 128 else 50))}"])
    pad = f"{r.randint(1, 5)}px {r.randint(4, 12)}px"
    kinds = [r.random() < 0.6 for _ in range(cols)]
    return table_html(p, font, size, fg, bg, zebra, "", cols, (8, 40), pad, border,
                      lambda c: textgen.checked_value(r) if kinds[c] else cell_value(r))


LAYOUTS = [(layout_document, 22), (layout_terminal, 18), (layout_editor, 14), (layout_table, 16),
           (layout_form, 10), (layout_toolbar, 12), (layout_chat, 8), (layout_people, 16),
           (layout_keys, 12), (layout_console, 14), (layout_code, 12), (layout_leaders, 6)]


# Drawn only when named: screens aimed at what real screens misread, outside the usual mix so
# that the screens of the usual mix stay as they were.
NAMED_ONLY = [(layout_key_editor, 10), (layout_cells, 10)]


def layouts_named(names):
    """The (layout, weight) pairs of the given short names ("people", "console", ...)."""
    by_name = {f.__name__[len("layout_"):]: (f, wt) for f, wt in LAYOUTS + NAMED_ONLY}
    unknown = [n for n in names if n not in by_name]
    if unknown:
        raise ValueError(f"unknown layouts {unknown}; known: {sorted(by_name)}")
    return [by_name[n] for n in names]


def make_page(r, screen=None, layouts=None, small=False):
    """Returns (html, (css_w, css_h, dpr), layout name); layouts: (layout, weight) pairs to draw
    from instead of all; small: scale 1 and text 11-13 px high, as dense dashboards draw it."""
    if small:
        w, h, dpr = screen or r.choice([s for s in SCREENS if s[2] == 1])
        device = r.randint(11, 13)
    else:
        w, h, dpr = screen or r.choice(SCREENS)
        # Device-pixel text height from 9 to 40 px, favouring common UI sizes.
        device = r.choice([r.randint(9, 16), r.randint(9, 22), r.randint(12, 40)])
    fsize = max(6, round(device / dpr))
    bg, fg = theme(r)
    p = Page(r, fsize)
    layouts = layouts or LAYOUTS
    fn = r.choices([f for f, _ in layouts], weights=[wt for _, wt in layouts])[0]
    body = fn(p, bg, fg)
    weight = r.choice(["normal", "normal", "normal", "500", "bold"])
    # Most terminals and editors draw operators as typed; a few turn ligatures on.
    lig = "normal" if r.random() < 0.15 else "none"
    doc = (f"<!doctype html><html><head><meta charset='utf-8'><style>body{{margin:0;background:{rgb(bg)};"
           f"color:{rgb(fg)};font-weight:{weight};font-variant-ligatures:{lig}}} *{{font-variant-ligatures:{lig}}} pre{{white-space:pre}} *{{box-sizing:border-box}}</style></head>"
           f"<body>{body}</body></html>")
    return doc, (w, h, dpr), fn.__name__
