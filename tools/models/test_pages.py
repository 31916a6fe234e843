"""Word boxes read from a rendered page (run: python3 tools/models/test_pages.py; needs Debian's
chromium). A character that the window's edge cuts is drawn in part but left out of its word's
text; reported as cut, it keeps the line that shows it from being labelled without it. The
generated screens' truth: runs of one character keep their count and their boxes cover their
ink; avatars and icons beside text stay out of its words and labels."""

import io
import os
import random
import sys
import unittest

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402
import run_cuts  # noqa: E402
import pages  # noqa: E402
import textgen  # noqa: E402

# A monospace word of 30 characters, 10 px each, starting at x = 5 in a window 200 px wide:
# characters 0-18 lie wholly inside, character 19 (x 195-205) is cut, the rest lie outside.
PAGE = """<html><body style="margin:0"><div style="position:absolute; left:5px; top:10px;
white-space:nowrap; font: 16.6667px 'DejaVu Sans Mono'; letter-spacing: 0">{}</div>
</body></html>"""


class CutCharacters(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.b = browser.Browser()
        cls.b.set_viewport(200, 100, 1)

    @classmethod
    def tearDownClass(cls):
        cls.b.close()

    def read(self, text):
        self.b.load_html(PAGE.format(text))
        words, cut = self.b.eval(pages.WORD_AND_CUT_JS)
        self.assertEqual(words, self.b.eval(pages.WORD_JS))
        return words, cut

    def test_word_cut_by_the_right_edge(self):
        text = "".join("abcdefghij"[i % 10] for i in range(30))
        words, cut = self.read(text)
        self.assertEqual(len(words), 1)
        shown = words[0][0]
        self.assertTrue(text.startswith(shown))
        self.assertEqual(len(cut), 1)
        x, y, w, h = cut[0]
        right = words[0][1] + words[0][3]
        self.assertAlmostEqual(x, right, delta=0.1)
        self.assertAlmostEqual(x + w, 200.0, delta=0.1)
        self.assertGreater(h, 0)

    def test_word_inside_the_window(self):
        words, cut = self.read("short words only")
        self.assertEqual([w[0] for w in words], ["short", "words", "only"])
        self.assertEqual(cut, [])


def page(body):
    return ("<!doctype html><html><head><meta charset='utf-8'><style>body{margin:0;"
            "background:rgb(250,250,250);color:rgb(20,20,20)}</style></head><body>" + body +
            "</body></html>")


def rows_of(words):
    rows = {}
    for wd in words:
        rows.setdefault(round(wd[2]), []).append(wd)
    return [sorted(rows[y], key=lambda t: t[1]) for y in sorted(rows)]


class GeneratedTruth(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.b = browser.Browser()
        cls.b.set_viewport(900, 600, 1)

    @classmethod
    def tearDownClass(cls):
        cls.b.close()

    def render(self, body):
        self.b.load_html(page(body))
        words = self.b.eval(pages.WORD_JS)
        decor = self.b.eval(pages.DECOR_JS)
        grey = np.asarray(Image.open(io.BytesIO(self.b.screenshot_png())).convert("L"), dtype=np.int16)
        return words, decor, grey

    def test_pem_armour_keeps_its_dashes_inside_the_boxes(self):
        cases = [("RSA PRIVATE KEY", "DejaVu Sans Mono", 13), ("OPENSSH PRIVATE KEY", "Liberation Mono", 11),
                 ("ENCRYPTED PRIVATE KEY", "Liberation Sans", 14), ("EC PRIVATE KEY", "DejaVu Serif", 12),
                 ("CERTIFICATE", "Noto Sans", 9), ("DSA PRIVATE KEY", "Inconsolata", 16)]
        for kind, font, size in cases:
            with self.subTest(kind=kind, font=font):
                p = pages.Page(random.Random(1), size)
                lines = textgen.pem_block(random.Random(2), kind, body_lines=3)
                words, _, grey = self.render(pages.pem_pre(p, lines, font, size, (20, 20, 20), (250, 250, 250)))
                rows = rows_of(words)
                for row, armour in ((rows[0], lines[0]), (rows[-1], lines[-1])):
                    self.assertEqual(" ".join(w[0] for w in row), armour)
                    x0, x1 = row[0][1], row[-1][1] + row[-1][3]
                    y0, y1 = row[0][2], row[0][2] + row[0][4]
                    band = grey[int(y0) + 1:int(y1) - 1]
                    ink = np.nonzero((np.abs(band - np.median(band)) > 60).any(axis=0))[0]
                    self.assertGreaterEqual(ink.min(), x0 - 1)
                    self.assertLessEqual(ink.max(), x1 + 1)

    def test_avatar_beside_a_name_is_no_word(self):
        for kind in ["initials", "picture", "plain"]:
            with self.subTest(kind=kind):
                p = pages.Page(random.Random(3), 14)
                body = (pages.DECOR_STYLE + '<div data-b="1" style="display:flex;align-items:center;gap:8px;'
                        "margin:20px;font:14px 'DejaVu Sans'\">" + pages.avatar(p, 32, (250, 250, 250), kind) +
                        "<span>Alice Moss</span> <span>alice_moss@example.org</span></div>")
                words, decor, grey = self.render(body)
                self.assertEqual([w[0] for w in words], ["Alice", "Moss", "alice_moss@example.org"])
                self.assertEqual([d[4] for d in decor], ["avatar"])
                ax, ay, aw, ah, _ = decor[0]
                self.assertLess(ax + aw, words[0][1])
                self.assertGreater(np.ptp(grey[int(ay) + 2:int(ay + ah) - 2, int(ax) + 2:int(ax + aw) - 2]), 40)
                saved = run_cuts.DECOR_SHARE
                run_cuts.DECOR_SHARE = 1.0
                try:
                    run = run_cuts.with_decor(random.Random(4), words, decor, words)
                finally:
                    run_cuts.DECOR_SHARE = saved
                self.assertEqual(run[0][0], "")
                self.assertAlmostEqual(run[0][1], ax, delta=0.01)
                self.assertEqual(" ".join(t[0] for t in run if t[0]), "Alice Moss alice_moss@example.org")

    def test_dot_leaders_keep_every_dot(self):
        for leader in [" ".join("." * 12), "." * 12]:
            with self.subTest(leader=leader):
                text = "Subtotal " + leader + " 12.00"
                body = f'<div data-b="1" style="margin:20px;font:13px \'Liberation Serif\';white-space:pre">{text}</div>'
                words, _, _ = self.render(body)
                self.assertEqual(" ".join(w[0] for w in words), text)


if __name__ == "__main__":
    unittest.main()
