"""Word boxes read from a rendered page (run: python3 tools/models/test_pages.py; needs Debian's
chromium). A character that the window's edge cuts is drawn in part but left out of its word's
text; reported as cut, it keeps the line that shows it from being labelled without it."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402
import pages  # noqa: E402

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


if __name__ == "__main__":
    unittest.main()
