"""Known answers of the preprocessing mirror (run: python3 tools/models/test_preprocess.py).
Agreement with the engine's own code on arbitrary input is check.py's job; these pin the
rules where a mirror most easily slips: width rounding, polygon corner choice, masking."""

import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import preprocess as pp  # noqa: E402
import textgen  # noqa: E402


class Preprocess(unittest.TestCase):
    def test_resized_width(self):
        # (line width, line height, expected width at H = 50)
        cases = [(200, 40, 250), (201, 40, 251), (40, 40, 50), (5, 40, 10), (2000, 20, 2400)]
        for w, h, want in cases:
            box = pp.axis_box(0, 0, w, h)
            self.assertEqual(pp.resized_line_width([box], 50), want, (w, h))

    def test_one_word_polygon_and_cut(self):
        box = (50.0, 20.0, 0.0, 1.0, 40.0, 10.0)
        poly = pp.line_polygon([box])
        self.assertEqual(poly, [(30, 15), (70, 15), (70, 25), (30, 25)])
        grey = np.arange(100 * 60, dtype=np.float32).reshape(60, 100) / 6000.0 - 0.5
        mask = pp.polygon_mask(poly, 30, 15, 40, 10)
        self.assertTrue(mask.all())
        img = pp.prepare_line_image(grey, poly, 40, 10)
        np.testing.assert_array_equal(img, grey[15:25, 30:70])

    def test_outside_page_reads_black(self):
        grey = np.full((20, 20), 0.5, dtype=np.float32)
        poly = [(10, 5), (30, 5), (30, 15), (10, 15)]
        img = pp.prepare_line_image(grey, poly, 20, 10)
        self.assertTrue((img[:, :10] == 0.5).all())
        self.assertTrue((img[:, 10:] == -0.5).all())

    def test_grey_extremes(self):
        rgb = np.array([[[255, 255, 255], [0, 0, 0]]], dtype=np.uint8)
        g = pp.grey_from_rgb(rgb)
        self.assertAlmostEqual(float(g[0, 0]), 0.5, places=6)
        self.assertEqual(float(g[0, 1]), -0.5)

    def test_fit_pads_then_resamples(self):
        grey = np.zeros((10, 40), dtype=np.float32)
        fitted, pads = pp.fit_detection_input(grey, 16, 20)
        self.assertEqual(pads, (6, 0))
        self.assertEqual(fitted.shape, (16, 20))
        self.assertTrue((fitted[12:] == -0.5).all())

    def test_alphabet(self):
        self.assertEqual(len(textgen.ALPHABET), 96)
        self.assertEqual(textgen.CHAR_TO_CLASS[" "], 1)
        self.assertEqual(textgen.CHAR_TO_CLASS["E"], 44)
        self.assertEqual(textgen.CHAR_TO_CLASS["z"], 96)


if __name__ == "__main__":
    unittest.main()
