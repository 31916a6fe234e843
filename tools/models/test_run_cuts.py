"""What a simulated line cut holds besides its words (run: python3 tools/models/test_run_cuts.py).

Words are (text, x, y, w, h, block); drawn things (x, y, w, h, kind)."""

import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_cuts  # noqa: E402


def boxes(words):
    return np.array([w[1:5] for w in words], dtype=np.float64).reshape(-1, 4)


NAME = ("Alice", 100.0, 50.0, 40.0, 16.0, 1)
EMAIL = ("alice@example.org", 150.0, 50.0, 120.0, 16.0, 1)
# A two-line cell centred in the row: its first line half a row above the name, its second
# line half a row below.
CELL = ("2026-07-", 300.0, 42.0, 60.0, 16.0, 2)
CELL_2 = ("21T06:48", 300.0, 58.0, 60.0, 16.0, 2)
BELOW = ("next", 100.0, 64.0, 40.0, 16.0, 3)  # a row set at line height 0.875: boxes overlap 2 px
SUB = ("alice_moss", 100.0, 68.0, 70.0, 13.0, 1)  # a second, smaller line under the name


class Intruded(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("one row, the next row's box touching it", [NAME, EMAIL], [NAME, EMAIL, BELOW], [], False),
            ("a sub-run beside the rest of its row", [NAME], [NAME, EMAIL], [], False),
            ("rows joined half a row apart take in a cell's second line", [NAME, EMAIL, CELL],
             [NAME, EMAIL, CELL, CELL_2], [], True),
            ("the same row without that second line", [NAME, EMAIL, CELL], [NAME, EMAIL, CELL], [], False),
            ("a name with its smaller second line below", [NAME], [NAME, SUB], [], False),
            ("a character the window cut inside the box", [NAME, EMAIL], [NAME, EMAIL],
             [(200.0, 52.0, 8.0, 14.0)], True),
            ("a drawn thing in the run does not widen its box", [("", 20.0, 40.0, 32.0, 40.0, -1), NAME],
             [NAME, ("far", 20.0, 30.0, 30.0, 16.0, 4)], [], False),
        ]
        for name, run, words, unlabelled, want in cases:
            with self.subTest(name):
                hidden = np.array(unlabelled, dtype=np.float64).reshape(-1, 4)
                self.assertEqual(run_cuts.intruded(run, boxes(words), hidden), want)


class Beside(unittest.TestCase):
    def test_cases(self):
        avatar = (68.0, 42.0, 28.0, 28.0, "avatar")
        cases = [
            ("an avatar left of the name", [NAME], [NAME], [avatar], True, (68.0, 28.0)),
            ("too far away", [NAME], [NAME], [(10.0, 42.0, 28.0, 28.0, "avatar")], True, None),
            ("a word between", [NAME], [NAME, ("x", 80.0, 50.0, 10.0, 16.0, 1)], [avatar], True, None),
            ("on another row", [NAME], [NAME], [(68.0, 90.0, 28.0, 28.0, "avatar")], True, None),
            ("a toggle right of the email", [NAME, EMAIL], [NAME, EMAIL],
             [(280.0, 50.0, 30.0, 16.0, "toggle")], False, (280.0, 30.0)),
        ]
        for name, run, words, decor, left, want in cases:
            with self.subTest(name):
                got = run_cuts.beside(run, decor, words, left)
                if want is None:
                    self.assertIsNone(got)
                    continue
                self.assertEqual((got[0], got[1], got[3]), ("", *want))
                # Its rows stay near the word's: a tall avatar does not make the line twice as tall.
                self.assertGreaterEqual(got[2], run[0][2] - 0.3 * run[0][4])
                self.assertLessEqual(got[2] + got[4], run[0][2] + 1.3 * run[0][4])


if __name__ == "__main__":
    unittest.main()
