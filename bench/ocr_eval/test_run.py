"""The character error rate's matching of read lines to true words.

  python3 bench/ocr_eval/test_run.py
"""

import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import edit_kinds  # noqa: E402
import misses  # noqa: E402
import run  # noqa: E402


def line(text, x, y, w, h, upscaled=False):
    return {"text": text, "bbox": [x, y, w, h], "upscaled": upscaled}


class CharacterErrorRate(unittest.TestCase):
    def test_cases(self):
        label, value = ["Label:", 30, 50, 60, 14], ["value", 240, 53, 50, 14]
        cases = [
            # (what it shows, true words, read lines, edits)
            ("cells of one table row a few pixels apart, each read right, cost nothing",
             [["Domain", 56, 116, 90, 29], ["Status", 250, 100, 74, 31]],
             [line("Domain", 56, 116, 90, 29), line("Status", 250, 100, 74, 31)], 0),
            ("two cells joined into one line are compared with both",
             [["Monday:", 671, 50, 69, 22], ["213.8.129.234", 814, 61, 109, 22]],
             [line("Monday: 213.3.129234", 670, 49, 253, 36)], 2),
            ("a row kept twice is charged the second reading",
             [label, value],
             [line("Label:", 30, 50, 60, 14), line("value", 240, 53, 50, 14),
              line("Label: value", 30, 50, 260, 17, upscaled=True)], len("Label: value")),
            ("a word no line covers is dropped", [label, value],
             [line("Label:", 30, 50, 60, 14)], len("value")),
            ("a line over no word is all added", [label],
             [line("Label:", 30, 50, 60, 14), line("ghost", 400, 300, 40, 14)], len("ghost")),
            ("words that touch are read without a space", [["key=", 10, 10, 40, 14], ["abc", 50, 10, 30, 14]],
             [line("key=abc", 10, 10, 70, 14)], 0),
        ]
        for what, words, lines, edits in cases:
            with self.subTest(what):
                self.assertEqual(run.cer(words, lines)[0], edits)
                kinds, dropped = edit_kinds.line_kinds(words, lines)
                self.assertEqual(sum(kinds.values()) + dropped, edits)

    def test_second_reading_is_read_twice(self):
        words = [["Label:", 30, 50, 60, 14], ["value", 240, 53, 50, 14]]
        lines = [line("Label: value", 30, 50, 260, 17, upscaled=True),
                 line("Label:", 30, 50, 60, 14), line("value", 240, 53, 50, 14)]
        kinds, dropped = edit_kinds.line_kinds(words, lines)
        self.assertEqual(dict(kinds), {"lines inside another line": len("Label:") + len("value")})
        self.assertEqual(dropped, 0)


class MissedValues(unittest.TestCase):
    def test_cause(self):
        key = "AIza" + "Sy0" + "x" * 10
        cases = [
            ("read right as a word of its own", ["token: " + key + " here"], "short"),
            ("read right at the line's end", [key], "short"),
            ("its space to the next word dropped", [key + "here"], "joined"),
            ("a neighbour's character read into it", ["=" + key], "joined"),
            ("one look-alike wrong", [key.replace("0", "O")], "misread"),
            ("nothing read", [], "misread"),
        ]
        for what, texts, cause in cases:
            with self.subTest(what):
                self.assertEqual(misses.miss_cause(key, texts), cause)

    def test_side(self):
        ink = np.zeros((4, 20), dtype=bool)
        ink[1:3, 2:18] = True

        def covered(x0, x1):
            m = np.zeros_like(ink)
            m[:, x0:x1] = True
            return m

        cases = [
            ("last column of ink left out", covered(0, 17), ("right", 1)),
            ("first two columns left out", covered(4, 20), ("left", 2)),
            ("a gap inside", covered(0, 20) & ~covered(9, 11), ("middle", 2)),
            ("all covered", covered(0, 20), ("none", 0)),
        ]
        for what, cov, want in cases:
            with self.subTest(what):
                self.assertEqual(misses.uncovered_side(ink, cov), want)


if __name__ == "__main__":
    unittest.main()
