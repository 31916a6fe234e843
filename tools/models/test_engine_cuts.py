"""Labels of the engine's own line cuts (run: python3 tools/models/test_engine_cuts.py). A line
labelled with a word it only half shows, or with words of two rows, would teach the recogniser
to read text that is not there."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import engine_cuts as ec  # noqa: E402

# A row of three words, 20 px high; the third starts where the second ends (no space drawn).
KEY = ("key", 10, 100, 30, 20)
EQ = ("=", 48, 100, 10, 20)
VALUE = ("abc123", 58, 100, 60, 20)
BELOW = ("next", 10, 124, 40, 20)


class LabelLine(unittest.TestCase):
    def test_cases(self):
        words = [KEY, EQ, VALUE, BELOW]
        cases = [
            ("whole row, touching words joined", (7, 97, 121, 123), [], "key =abc123"),
            ("one word of the row", (57, 97, 121, 123), [], "abc123"),
            ("a word cut in half", (7, 97, 90, 123), [], None),
            ("a long word cut by a few characters", (7, 97, 106, 123), [], None),
            ("a sliver of unlabelled text", (57, 97, 121, 123), [(119, 100, 10, 20)], "abc123"),
            ("two rows in one cut", (7, 97, 121, 147), [], None),
            ("no word", (300, 97, 400, 123), [], None),
            ("text the page could not label", (7, 97, 140, 123), [(122, 100, 10, 20)], None),
            ("a neighbour row's edge is no word", (7, 97, 121, 126), [], "key =abc123"),
        ]
        for name, box, unlabelled, want in cases:
            with self.subTest(name):
                self.assertEqual(ec.label_line(box, words, unlabelled), want)

    def test_overlapping_words_are_unsure(self):
        # Two boxes over one stretch of ink cannot be put in reading order.
        a = ("abc", 10, 100, 40, 20)
        b = ("xyz", 20, 100, 40, 20)
        self.assertIsNone(ec.label_line((0, 95, 80, 125), [a, b], []))


if __name__ == "__main__":
    unittest.main()
