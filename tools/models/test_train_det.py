"""Loss weights of the detector's training (run: python3 tools/models/test_train_det.py).
A weight on the wrong pixels would teach the map to bridge the gaps it should keep."""

import os
import random
import sys
import unittest

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import train_det as td  # noqa: E402


def target(h, w, boxes):
    t = torch.zeros(1, 1, h, w)
    for y0, y1, x0, x1 in boxes:
        t[:, :, y0:y1, x0:x1] = 1.0
    return t


class WordGaps(unittest.TestCase):
    def test_only_the_gap_between_two_words_of_a_row(self):
        t = target(5, 30, [(1, 4, 2, 10), (1, 4, 14, 20)])
        gap = td.between_words(t)[0, 0]
        self.assertEqual(gap[2].nonzero().flatten().tolist(), [10, 11, 12, 13])
        # Rows without text on both sides and the words themselves carry nothing.
        self.assertEqual(gap[0].sum().item(), 0.0)
        self.assertEqual((gap * t[0, 0]).sum().item(), 0.0)

    def test_a_gap_wider_than_the_reach_is_open_space(self):
        t = target(3, 40, [(0, 3, 0, 5), (0, 3, 25, 30)])
        self.assertEqual(td.between_words(t, k=8).sum().item(), 0.0)


class Bottoms(unittest.TestCase):
    def test_last_rows_of_words_with_room_below(self):
        t = target(20, 2, [(2, 7, 0, 2), (9, 12, 0, 1), (14, 17, 1, 2)])
        rows = td.bottom_rows(t, k=2, clear=6)[0, 0]
        # Column 0: the first word has text 2 rows below it (dense rows), the second has room.
        self.assertEqual(rows[:, 0].nonzero().flatten().tolist(), [10, 11])
        # Column 1: 7 empty rows under the first word, more than `clear`.
        self.assertEqual(rows[:, 1].nonzero().flatten().tolist(), [5, 6, 15, 16])


class BottomExtend(unittest.TestCase):
    def test_words_reach_down_and_nothing_else_moves(self):
        t = target(10, 3, [(2, 4, 0, 1), (8, 10, 1, 2)])
        ext = td.extend_down(t, 2)[0, 0]
        self.assertEqual(ext[:, 0].nonzero().flatten().tolist(), [2, 3, 4, 5])
        # A word at the bottom edge stays inside the map; an empty column stays empty.
        self.assertEqual(ext[:, 1].nonzero().flatten().tolist(), [8, 9])
        self.assertEqual(ext[:, 2].sum().item(), 0.0)
        self.assertTrue(torch.equal(td.extend_down(t, 0), t))


class StrayInk(unittest.TestCase):
    def test_edges_of_a_border_far_from_words_only(self):
        x = torch.full((1, 1, 20, 40), 0.4)
        x[:, :, 2:5, 2:10] = -0.4    # a word
        x[:, :, :, 30] = -0.4        # a field's border, well away from it
        x[:, :, 15, 2:10] = -0.4     # a rule just under the word's reach
        t = target(20, 40, [(2, 5, 2, 10)])
        ink = td.stray_ink(x, t, clear=5)[0, 0]
        self.assertGreater(ink[:, 29:32].sum().item(), 0.0)
        self.assertGreater(ink[15, 2:10].sum().item(), 0.0)
        # The word's own strokes and the pixels beside them are never stray.
        self.assertEqual(ink[0:10, 0:15].sum().item(), 0.0)
        # Flat background carries nothing.
        self.assertEqual(ink[:, 18:24].sum().item(), 0.0)


class TerminalShare(unittest.TestCase):
    def pages_drawn(self, seed, **kw):
        drawn = []
        blank = np.zeros((td.CROP, td.CROP), dtype=np.uint8)

        def load(path):
            drawn.append(os.path.basename(path))
            return blank, blank
        saved = td.load_pair
        td.load_pair = load
        try:
            files = [f"/d/{i:06d}_x.png" for i in (1, 2, 3, 900000, 900001)]
            td.batch(random.Random(seed), files, 40, **kw)
        finally:
            td.load_pair = saved
        return drawn

    def test_terminal_screens_by_number(self):
        files = ["/d/000007_x.png", "/d/899999_x.png", "/d/900000_x.png", "/d/900412_x.png"]
        self.assertEqual(td.terminal_screens(files), files[2:])

    def test_share_one_draws_only_terminals(self):
        terms = ["/d/900000_x.png", "/d/900001_x.png"]
        drawn = self.pages_drawn(3, terminals=terms, terminal_share=1.0)
        self.assertEqual(set(drawn), {"900000_x.png", "900001_x.png"})

    def test_share_zero_repeats_a_run_without_it(self):
        # Earlier trainings must come out the same when the option is left off.
        terms = ["/d/900000_x.png"]
        self.assertEqual(self.pages_drawn(5, terminals=terms, terminal_share=0.0),
                         self.pages_drawn(5))


class OperatingPoint(unittest.TestCase):
    def test_the_engine_cut_keeps_what_the_trained_map_kept_above_the_point(self):
        torch.manual_seed(0)
        det = td.models.DetNet().eval()
        x = torch.rand(1, 1, 64, 64) - 0.5
        with torch.no_grad():
            # A fresh head says about 0.48 everywhere; spread it over both sides of the point.
            det.head.weight.mul_(300.0)
            det.head.bias -= det.logits(x).median()
            before = det(x)
            self.assertTrue(0.2 < (before > 0.5).float().mean() < 0.8)
            td.models.move_operating_point(det, 0.5, 0.2)
            after = det(x)
        shift = torch.logit(torch.tensor(0.5)) - torch.logit(torch.tensor(0.2))
        self.assertTrue(torch.allclose(torch.logit(after), torch.logit(before) - shift, atol=1e-4))
        clear = (before - 0.5).abs() > 1e-3
        self.assertTrue(torch.equal((after > 0.2)[clear], (before > 0.5)[clear]))


class ExtendDown(unittest.TestCase):
    def test_a_region_reaches_further_down_and_nowhere_else(self):
        prob = torch.zeros(1, 1, 8, 6)
        prob[0, 0, 2:4, 1:3] = 0.9
        prob[0, 0, 7, 5] = 0.7  # the last row: nothing may wrap round to the top
        out = td.models.extend_down(prob, 1)[0, 0]
        want = torch.zeros(8, 6)
        want[2:5, 1:3] = 0.9
        want[7, 5] = 0.7
        self.assertTrue(torch.equal(out, want))
        self.assertTrue(torch.equal(td.models.extend_down(prob, 0), prob))


class CloseAcross(unittest.TestCase):
    def test_a_narrow_dip_is_filled_and_a_wide_gap_kept(self):
        row = [0.0, 0.9, 0.1, 0.9, 0.9, 0.0, 0.0, 0.0, 0.7, 0.0, 0.0]
        prob = torch.tensor(row).view(1, 1, 1, -1).repeat(1, 1, 2, 1)
        out = td.models.close_across(prob, 3)[0, 0]
        # The region one pixel from the left side reaches it; the lone 0.7 stays alone.
        want = torch.tensor([0.9, 0.9, 0.9, 0.9, 0.9, 0.0, 0.0, 0.0, 0.7, 0.0, 0.0]).repeat(2, 1)
        self.assertTrue(torch.equal(out, want))
        self.assertTrue(torch.equal(td.models.close_across(prob, 0), prob))


class ExtendAcross(unittest.TestCase):
    def test_regions_reach_sideways_and_rows_stay_apart(self):
        row = [0.0, 0.0, 0.9, 0.9, 0.0, 0.0, 0.0, 0.0, 0.7]
        prob = torch.zeros(1, 1, 3, len(row))
        prob[0, 0, 1] = torch.tensor(row)
        both = td.models.extend_across(prob, 1)[0, 0]
        want = torch.tensor([0.0, 0.9, 0.9, 0.9, 0.9, 0.0, 0.0, 0.7, 0.7])
        self.assertTrue(torch.equal(both[1], want))
        right = td.models.extend_right(prob, 2)[0, 0]
        want = torch.tensor([0.0, 0.0, 0.9, 0.9, 0.9, 0.9, 0.0, 0.0, 0.7])
        self.assertTrue(torch.equal(right[1], want))
        # Nothing moves up or down, and no width leaves the map as it was.
        for out in (both, right):
            self.assertEqual(out[0].sum().item() + out[2].sum().item(), 0.0)
        self.assertTrue(torch.equal(td.models.extend_across(prob, 0), prob))
        self.assertTrue(torch.equal(td.models.extend_right(prob, 0), prob))


class BlankInside(unittest.TestCase):
    def test_only_word_pixels_over_blank_columns(self):
        x = torch.full((1, 1, 12, 10), -0.5)
        x[0, 0, 3:7, 1:3] = 0.5   # a stroke
        x[0, 0, 3:7, 6:8] = 0.5   # another, a letter gap between
        target = torch.zeros(1, 1, 12, 10)
        target[0, 0, 4:7, 1:8] = 1.0
        out = td.blank_inside(x, target, rows=5)[0, 0]
        self.assertTrue(torch.all(out[4:7, 3:6] == 1.0))
        self.assertEqual(out[:, [1, 2, 6, 7]].sum().item(), 0.0)
        self.assertEqual(out[:, 8:].sum().item(), 0.0)  # blank but not text


class ShortText(unittest.TestCase):
    def test_only_words_up_to_the_height_limit(self):
        # Words 10 and 20 rows tall, and one 12 rows tall touching the crop's bottom edge.
        t = target(40, 30, [(2, 12, 0, 10), (2, 22, 10, 20), (28, 40, 20, 30)])
        out = td.short_text(t, 12)[0, 0]
        self.assertTrue(torch.equal(out[:, 0:10], t[0, 0, :, 0:10]))
        self.assertEqual(out[:, 10:20].sum().item(), 0.0)
        self.assertTrue(torch.equal(out[:, 20:30], t[0, 0, :, 20:30]))
        # A word exactly at the limit stays; one a row taller does not.
        self.assertEqual(td.short_text(target(20, 4, [(0, 13, 0, 4)]), 12).sum().item(), 0.0)

    def test_middle_rows_leave_out_each_words_edge_rows(self):
        t = target(12, 8, [(1, 7, 0, 4), (8, 10, 4, 8)])
        out = td.middle_rows(t, 2)[0, 0]
        self.assertEqual(out[:, 0].nonzero().flatten().tolist(), [3, 4])
        # A word of fewer than 2 * margin + 1 rows keeps nothing.
        self.assertEqual(out[:, 4:].sum().item(), 0.0)
        self.assertTrue(torch.equal(td.middle_rows(t, 0), t))


if __name__ == "__main__":
    unittest.main()
