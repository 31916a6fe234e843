"""Alignment targets of the recogniser's training (run: python3 tools/models/test_train_rec.py).
A gap found in the wrong place would teach the model to read a space inside a word."""

import os
import random
import sys
import tempfile
import unittest

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check  # noqa: E402
import export  # noqa: E402
import train_rec as tr  # noqa: E402
from config import REC_H  # noqa: E402


def line(spans, width=120):
    """Dark ink columns on a light background; thin blank runs inside a span stand for the
    spacing between letters."""
    img = np.full((REC_H, width), 0.45, dtype=np.float32)
    for x0, x1 in spans:
        img[10:22, x0:x1] = -0.4
        img[10:22, x0 + 3:x1 - 1:4] = 0.45
    return img


C = tr.textgen.CHAR_TO_CLASS
MODEL_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build-models",
                         "tools", "veilmark-model-run")


class Alignment(unittest.TestCase):
    def test_gaps_and_word_starts(self):
        img = line([(5, 30), (42, 70), (80, 110)])
        gaps, starts = tr.alignment(img, "abc defg hijk")
        self.assertEqual(gaps, [(30, 42), (70, 80)])
        self.assertEqual(starts, [(5, C["a"]), (42, C["d"]), (80, C["h"])])

    def test_faint_edge_is_gap_or_ink_by_the_ink_level(self):
        img = line([(5, 30), (42, 70)])
        img[10:22, 30] = 0.3    # an anti-aliased fringe right of the first word
        self.assertEqual(tr.alignment(img, "abc defg")[0], [(30, 42)])
        self.assertEqual(tr.alignment(img, "abc defg", ink_level=0.1)[0], [(31, 42)])

    def test_one_word(self):
        self.assertEqual(tr.alignment(line([(5, 60)]), "abcdef"), ([], [(5, C["a"])]))

    def test_unsure_cases_give_none(self):
        cases = [
            (line([(5, 30), (42, 70)]), "a b c"),      # fewer blank runs than spaces
            (line([(5, 30), (32, 70)]), "ab cd"),      # the gap is no wider than a letter gap
            (line([(5, 30), (42, 70)]), "ab  cd"),     # two spaces in a row
            (np.full((REC_H, 60), 0.45, np.float32), "a b"),  # nothing inked
        ]
        for img, label in cases:
            self.assertIsNone(tr.alignment(img, label), label)

    def test_loss_columns(self):
        # Stride 2: the gap [7, 14) holds columns 4, 5 and 6 only (column 3 starts at x = 6);
        # the next word's first ink is at x = 14, in column 7.
        logp = torch.full((10, 2, 97), -5.0)
        logp[4:7, 0, tr.SPACE] = 0.0
        logp[7, 0, C["b"]] = 0.0
        target = ([(7, 14)], [(14, C["b"])])
        self.assertAlmostEqual(tr.alignment_loss(logp, [target, None], 2, 0).item(), 0.0)
        logp[7, 0, C["b"]] = -4.0
        self.assertAlmostEqual(tr.alignment_loss(logp, [target, None], 2, 0).item(), 1.0)
        # One column later; or no word-start target at all.
        logp[8, 0, C["b"]] = 0.0
        self.assertAlmostEqual(tr.alignment_loss(logp, [target, None], 2, 1).item(), 0.0)
        self.assertAlmostEqual(tr.alignment_loss(logp, [target, None], 2, -1).item(), 0.0)
        self.assertEqual(tr.alignment_loss(logp, [None, None], 2).item(), 0.0)

    def test_line_start_pins_the_first_character_alone(self):
        # The line's first ink at x = 3 (column 1); the second word's at x = 14 (column 7).
        logp = torch.full((10, 1, 97), -5.0)
        logp[4:7, 0, tr.SPACE] = 0.0
        target = ([(7, 14)], [(3, C["a"]), (14, C["b"])])
        self.assertAlmostEqual(tr.alignment_loss(logp, [target], 2, -1, 0, 2.0).item(), 10.0)
        logp[1, 0, C["a"]] = 0.0
        # Only the first character counts, whatever the second word's start reads.
        self.assertAlmostEqual(tr.alignment_loss(logp, [target], 2, -1, 0, 2.0).item(), 0.0)
        logp[1, 0, C["a"]] = -1.0
        self.assertAlmostEqual(tr.alignment_loss(logp, [target], 2, -1, 1, 2.0).item(), 10.0)
        self.assertAlmostEqual(tr.alignment_loss(logp, [target], 2, -1, 0, 2.0).item(), 2.0)
        # The other words at their own offset, in the gaps' mean; the line start apart.
        logp[8, 0, C["b"]] = -2.0
        self.assertAlmostEqual(tr.alignment_loss(logp, [target], 2, 1, 0, 2.0).item(),
                               2.0 / 4 + 2.0)
        self.assertAlmostEqual(tr.alignment_loss(logp, [target], 2, 1, -1, 2.0).item(),
                               (5.0 + 2.0) / 5)
        # The space target carried one column into the second word: column 7 must read space.
        logp[:, 0, :] = -5.0
        logp[4:8, 0, tr.SPACE] = 0.0
        self.assertAlmostEqual(tr.alignment_loss(logp, [target], 2, -1, -1, 1.0, 1).item(), 0.0)
        logp[7, 0, tr.SPACE] = -4.0
        self.assertAlmostEqual(tr.alignment_loss(logp, [target], 2, -1, -1, 1.0, 1).item(), 1.0)
        # Scaled, the carried column weighs less; the gap's own columns do not change.
        self.assertAlmostEqual(
            tr.alignment_loss(logp, [target], 2, -1, -1, 1.0, 1, False, 0.25).item(), 0.25)
        logp[5, 0, tr.SPACE] = -4.0
        self.assertAlmostEqual(
            tr.alignment_loss(logp, [target], 2, -1, -1, 1.0, 1, False, 0.25).item(), 1.25)

    def test_lead_blank(self):
        # First ink in column 2: columns 0 and 1 take the blank, column 2 the first character.
        logp = torch.full((6, 1, 97), -5.0)
        logp[2, 0, C["a"]] = 0.0
        logp[0, 0, 0] = 0.0
        target = ([], [(4, C["a"])])
        self.assertAlmostEqual(tr.alignment_loss(logp, [target], 2, -1, 0).item(), 0.0)
        self.assertAlmostEqual(
            tr.alignment_loss(logp, [target], 2, -1, 0, 1.0, 0, True).item(), 5.0 / 3)


class ConfusableValues(unittest.TestCase):
    def test_value_like_words_with_look_alike_characters(self):
        cases = [
            ("IBAN FR03CNRP44", True),          # 0 among capitals
            ("key ab1cdefgh", True),            # 1 among small letters
            ("user svc_backup2", True),         # underscore
            ("see https://a9.example", True),   # double slash
            ("Hello world tomorrow", False),    # no digits: prose
            ("build 2024-11-03", False),        # no letters
            ("ab1O", False),                    # too short to be a value
            ("x7k2mqz9", False),                # a value, but nothing look-alike
        ]
        for label, want in cases:
            with self.subTest(label=label):
                self.assertEqual(tr.has_confusable_value(label), want)


class Widening(unittest.TestCase):
    def test_wider_recogniser_computes_the_same(self):
        torch.manual_seed(0)
        narrow = tr.models.RecNet()
        # Non-trivial BatchNorm statistics, so that a wrongly placed channel would show.
        narrow.train()
        with torch.no_grad():
            narrow(torch.rand(4, 1, REC_H, 160) - 0.5)
        narrow.eval()
        state = tr.models.widen_rec(narrow.state_dict(), hidden=128, c4=96, c5=128)
        wide = tr.models.rec_from_state(state).eval()
        self.assertEqual(tr.models.rec_widths(wide.state_dict()), (128, 96, 128))
        x = torch.rand(3, 1, REC_H, 230) - 0.5
        with torch.no_grad():
            self.assertLess((narrow(x) - wide(x)).abs().max().item(), 1e-4)
        # The new units must carry a signal, or they could never learn.
        with torch.no_grad():
            seq, _ = wide.rnn(wide.features(x))
        self.assertGreater(seq[..., 96:128].abs().max().item(), 1e-3)

    def test_every_stride_gives_itself_back(self):
        # The engine finds the stride as round(W / columns); the shapes must agree with it.
        state = tr.models.RecNet(hidden=128, c4=96, c5=128).state_dict()
        split = tr.models.split_rec(state, 2)
        for stride, st in ((1, state), (2, state), (4, state), (1, split), (2, split)):
            m = tr.models.rec_from_state(st, stride).eval()
            for w in (50, 173, 400):
                with self.subTest(stride=stride, split=m.split, w=w), torch.no_grad():
                    cols = m(torch.zeros(1, 1, REC_H, w)).shape[0]
                    self.assertEqual(cols, m.columns(w))
                    self.assertEqual(round(w / cols), stride)

    def test_split_head_starts_reading_as_the_unsplit_one(self):
        # Each part of a fresh split head repeats its column's scores, so training starts from
        # the text and the character boxes the unsplit model gives.
        torch.manual_seed(3)
        whole = tr.models.RecNet(hidden=32, c4=16, c5=16).eval()
        split = tr.models.rec_from_state(tr.models.split_rec(whole.state_dict(), 2), 1).eval()
        x = torch.rand(2, 1, REC_H, 231) - 0.5
        with torch.no_grad():
            a, b = whole(x), split(x)
        self.assertEqual(b.shape[0], 2 * a.shape[0])
        for part in (0, 1):
            self.assertLess((b[part::2] - a).abs().max().item(), 1e-5)

    def test_split_head_cannot_be_split_again(self):
        state = tr.models.split_rec(tr.models.RecNet().state_dict(), 2)
        self.assertIs(tr.models.split_rec(state, 2), state)
        with self.assertRaises(ValueError):
            tr.models.split_rec(state, 4)

    def test_narrowing_is_refused(self):
        with self.assertRaises(ValueError):
            tr.models.widen_rec(tr.models.RecNet().state_dict(), hidden=64, c4=64, c5=96)


class TighterCut(unittest.TestCase):
    def test_rows_cut_away_and_aspect_kept(self):
        x = np.full((REC_H, 96), 0.4, dtype=np.float32)
        x[REC_H - 3, 10:40] = -0.4    # an underscore two rows above the bottom
        for seed in range(20):
            r = random.Random(seed)
            y = tr.cut_tighter(r, x)
            r = random.Random(seed)
            bottom, top = r.randint(1, 2), r.randint(0, 1)
            self.assertEqual(y.shape, (REC_H, round(96 * REC_H / (REC_H - bottom - top))))
            # The stroke survives the cut and ends up lower in the image, never lost.
            self.assertLess(y[REC_H - 4:, 12:44].min(), 0.0)

    def test_off_repeats_a_run_without_it(self):
        entries, mm = [], bytearray()
        for w, label in ((60, "ab"), (90, "a b")):
            entries.append((len(mm), w, label, None))
            mm += bytes(np.repeat(np.arange(REC_H, dtype=np.uint8) * 7, w))   # rows differ
        a = tr.make_batch(random.Random(4), bytes(mm), entries, [0, 1])
        b = tr.make_batch(random.Random(4), bytes(mm), entries, [0, 1], tight_share=0.0)
        self.assertTrue(torch.equal(a[0], b[0]))
        # Cut tighter, the images change and the labels do not.
        tight = tr.make_batch(random.Random(4), bytes(mm), entries, [0, 1], tight_share=1.0)
        self.assertFalse(torch.equal(tight[0][:, :, :, :60], a[0][:, :, :, :60]))
        self.assertEqual(tight[1].tolist(), a[1].tolist())


class ReadingFurtherLeft(unittest.TestCase):
    def test_the_line_moves_left_and_background_comes_in(self):
        x = torch.full((2, 1, REC_H, 12), 0.4)
        x[:, :, 5:20, 3:6] = -0.4   # background -0.5 comes in, so the ink is told by its value
        for shift, lead in ((0, 1), (0, 3), (2, 1)):
            with self.subTest(shift=shift, lead=lead):
                y = export.shift_lines(x, shift, lead)
                self.assertEqual(y.shape, x.shape)
                ink = (y[0, 0] == -0.4).nonzero()
                self.assertEqual(ink[:, 1].min().item(), 3 - lead)
                self.assertEqual(ink[:, 0].min().item(), 5 + shift)
                self.assertTrue(torch.all(y[..., 12 - lead:] == -0.5))

    def test_one_lead_per_recogniser_or_one_for_all(self):
        x = torch.rand(1, 1, REC_H, 40) - 0.5
        probe = lambda t: t.clone()  # noqa: E731
        readers = [(probe, 0, 0), (probe, 0, 2)]
        want = (x + export.shift_lines(x, 0, 2)) / 2
        self.assertTrue(torch.equal(export.read_lines(readers, x), want))
        with self.assertRaises(SystemExit):
            export.load_readers(__file__ + "," + __file__, "0", "0,1,1")


def scores(labels, strength=5.0):
    """Class scores [T, 1, 97] whose highest class at column t is labels[t] (0 the blank)."""
    s = torch.zeros(len(labels), 1, 97)
    for t, k in enumerate(labels):
        s[t, 0, k] = strength
    return s


def collapse(s):
    """Greedy CTC reading of scores [T, 1, C]: (label, first column) per emitted run."""
    best = s[:, 0].argmax(1).tolist()
    return [(k, t) for t, k in enumerate(best) if k and (t == 0 or best[t - 1] != k)]


class SpacesAtSinglePixels(unittest.TestCase):
    def test_the_space_starts_a_pixel_later_only_where_the_late_reading_says_so(self):
        a, b, sp = C["a"], C["b"], C[" "]
        # early: "a", blank, then the new label at column 2; late column 2 lies halfway between
        # early's columns 1 and 2 and scores either the label before (blank) or the new one.
        for new, late_sees, start in ((sp, 0, 5), (sp, sp, 4), (b, 0, 4), (b, b, 4)):
            with self.subTest(new=new, late_sees=late_sees):
                early = scores([a, 0, new, new])
                late = scores([a, 0, late_sees, new])
                out = export.delay_spaces(early, late)
                self.assertEqual(out.shape, (8, 1, 97))
                self.assertEqual(collapse(out), [(a, 0), (new, start)])

    def test_the_space_after_a_character_without_a_blank_between(self):
        a, sp = C["a"], C[" "]
        out = export.delay_spaces(scores([a, sp, sp]), scores([a, a, sp]))
        self.assertEqual(collapse(out), [(a, 0), (sp, 3)])

    def test_the_text_read_never_changes(self):
        g = torch.Generator().manual_seed(3)
        for _ in range(200):
            early = torch.randn(12, 1, 97, generator=g)
            early[:, 0, C[" "]] += 2.0 * torch.rand(12, generator=g)  # spaces among the labels
            late = torch.randn(12, 1, 97, generator=g)
            want = [k for k, _ in collapse(early)]
            self.assertEqual([k for k, _ in collapse(export.delay_spaces(early, late))], want)

    @unittest.skipUnless(os.path.exists(MODEL_RUN), "needs " + MODEL_RUN)
    def test_the_exported_graph_places_spaces_as_pytorch_does(self):
        a, b, sp = C["a"], C["b"], C[" "]
        early = scores([a, 0, sp, sp, b, sp, a, a, sp, 0])
        late = scores([a, 0, 0, sp, b, b, a, a, a, sp])
        g = torch.Generator().manual_seed(4)
        early = torch.cat([early, torch.randn(10, 1, 97, generator=g)], 1)
        late = torch.cat([late, torch.randn(10, 1, 97, generator=g)], 1)
        e = export.Emitter()
        x = e.g.value("pair", [2, "t", "n", 97])
        at = lambda v: e.const("at", np.array([v], dtype=np.int32))  # noqa: E731
        half = [e.op("Squeeze", [e.op("Slice", [x, at(k), at(k + 1), at(0)]), at(0)]) for k in (0, 1)]
        e.g.inputs, e.g.outputs = [x], [export.emit_delay_spaces(e, *half)]
        want = export.delay_spaces(early, late)
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "delay.qmdl")
            export.qmdl.save_model(path, e.g, {"description": "test", "license": "Apache-2.0"})
            got = check.run_cpp(MODEL_RUN, path, torch.stack([early, late]), tmp)
        # [T, n, 2 * C]: column t's two halves are the output columns 2t and 2t + 1.
        got = torch.from_numpy(got).reshape(10, 2, 2, 97).permute(0, 2, 1, 3).reshape(20, 2, 97)
        self.assertTrue(torch.equal(got, want))
        self.assertEqual(collapse(got[:, :1]), [(a, 0), (sp, 5), (b, 8), (sp, 11), (a, 12), (sp, 17)])

    def test_late_readers_read_a_pixel_further_right(self):
        probe = lambda t: t.clone()  # noqa: E731
        probe.stride, probe.split = 2, 1
        readers = [(probe, 0, 1), (probe, 1, 1), (probe, -1, 1)]
        self.assertEqual(export.late_readers(readers, "0,-1"), [(probe, 0, 0), (probe, -1, 0)])
        self.assertEqual(export.late_readers(readers, ""), [])
        with self.assertRaises(SystemExit):
            export.late_readers(readers, "2")


if __name__ == "__main__":
    unittest.main()
