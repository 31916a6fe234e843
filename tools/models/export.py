"""Writes the trained networks as qmdl files through the project's writer, BatchNorm folded
into the convolutions and every operator setting written out.

  python3 tools/models/export.py [--det CKPT] [--rec CKPT[,CKPT...]] [--rec-shifts 0[,K...]]
                                 [--rec-leads 1[,K...]] [--rec-late-shifts 0]
                                 [--rec-stride 2] [--rec-quick K]
                                 [--out assets/models] [--det-operating-point 0.5]
                                 [--det-extend-down 1] [--det-close-width 0]
                                 [--det-extend-across 1] [--det-extend-right 0]

A checkpoint may be a training checkpoint (ckpt.pt, with its optimiser state) or a plain
state dict (final.pt). Several recognisers, or one reading the lines also shifted by K rows,
become one file that averages their class scores.

Space runs are placed at single pixels: the file also reads the lines one pixel further right
(the readings of the --rec-late-shifts rows) and starts a space's run one pixel later where that
reading still scores the label before it above the space (delay_spaces). Its output then has one
column per input pixel, and it reads the same text as without.
"""

import argparse
import os
import subprocess
import sys

import numpy as np
import torch
import torch.nn.functional as F

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tools", "qmdl"))
import models  # noqa: E402
import qmdl  # noqa: E402
import textgen  # noqa: E402
from config import (DET_ENGINE_CUT, DET_EXTEND_ACROSS, DET_EXTEND_DOWN, DET_H,  # noqa: E402
                    DET_OPERATING_POINT, DET_W, REC_H, REC_LATE_SHIFTS, REC_LEAD, REC_STRIDE)

SPACE = textgen.CHAR_TO_CLASS[" "]


def load_state(path):
    state = torch.load(path, map_location="cpu")
    return state["model"] if "model" in state else state


def load_detector(path, operating_point, extend_down=DET_EXTEND_DOWN, close_width=0,
                  extend_across=DET_EXTEND_ACROSS, extend_right=0):
    """The detector as it is exported: its map cut by the engine at DET_ENGINE_CUT keeps the
    pixels where the trained map exceeds operating_point, carried extend_down rows further
    down, with close_width closed along its rows (models.close_across), with extend_across
    carried that many pixels further left and right and with extend_right further right."""
    det = models.DetNet()
    det.load_state_dict(load_state(path))
    models.move_operating_point(det, operating_point, DET_ENGINE_CUT)
    det.extend_down = extend_down
    det.close_width = close_width
    det.extend_across = extend_across
    det.extend_right = extend_right
    det.eval()
    return det


def add_operating_point_option(ap):
    ap.add_argument("--det-operating-point", type=float, default=DET_OPERATING_POINT,
                    help="probability of the trained map at which the engine's cut falls")
    ap.add_argument("--det-extend-down", type=int, default=DET_EXTEND_DOWN,
                    help="rows by which every region of the exported map reaches further down")
    ap.add_argument("--det-close-width", type=int, default=0,
                    help="dips of the exported map narrower than this many pixels (odd) along a "
                         "row are filled")
    ap.add_argument("--det-extend-across", type=int, default=DET_EXTEND_ACROSS,
                    help="pixels by which every region of the exported map reaches further left "
                         "and right")
    ap.add_argument("--det-extend-right", type=int, default=0,
                    help="pixels by which every region of the exported map reaches further right")


def add_recogniser_options(ap):
    ap.add_argument("--rec", default=os.path.join(HERE, "work", "rec", "ckpt.pt"),
                    help="a checkpoint, or several joined by commas, read side by side")
    ap.add_argument("--rec-shifts", default="0",
                    help="rows by which each recogniser also reads the lines shifted, e.g. 0,-1")
    ap.add_argument("--rec-leads", default=str(REC_LEAD),
                    help="pixels by which each recogniser reads the lines further left, one per "
                         "checkpoint or one for all, e.g. 0,1,1")
    ap.add_argument("--rec-late-shifts", default=REC_LATE_SHIFTS,
                    help="the shifts whose readings are also read a pixel further right to place "
                         "space runs at single pixels; empty for none")
    ap.add_argument("--rec-stride", type=int, default=REC_STRIDE, choices=(1, 2, 4),
                    help="output stride the recognisers were trained at")
    ap.add_argument("--rec-quick", type=int, default=None,
                    help="the recogniser (its place in --rec) whose first reading, with its late "
                         "reading, the file also gives alone as a second output")


def load_readers(rec, shifts, leads, stride=REC_STRIDE):
    """(model, shift, lead) triples from the --rec, --rec-shifts and --rec-leads texts; none
    when a checkpoint is missing."""
    paths = [p for p in rec.split(",") if p]
    if not paths or not all(os.path.exists(p) for p in paths):
        return None
    leads = [int(k) for k in leads.split(",")]
    if len(leads) == 1:
        leads = leads * len(paths)
    if len(leads) != len(paths):
        raise SystemExit(f"--rec-leads gives {len(leads)} leads for {len(paths)} recognisers")
    shifts = [int(k) for k in shifts.split(",")]
    recs = [models.rec_from_state(load_state(p), stride).eval() for p in paths]
    return [(m, k, lead) for m, lead in zip(recs, leads) for k in shifts]


def late_readers(readers, late_shifts):
    """The readers of the --rec-late-shifts text (its rows) read one pixel further right."""
    rows = [int(k) for k in late_shifts.split(",") if k.strip()]
    if any(k not in {shift for _, shift, _ in readers} for k in rows):
        raise SystemExit("--rec-late-shifts names a row that --rec-shifts does not read")
    late = [(m, k, lead - 1) for m, k, lead in readers if k in rows]
    if late and any(m.stride != 2 or m.split != 1 for m, _, _ in late):
        raise SystemExit("space runs are placed at single pixels only for stride-2 recognisers")
    return late


def shift_lines(x, shift, lead=0):
    """Lines read `shift` rows lower and `lead` pixels further left; what comes in is
    background. Reading further left moves the output column at which a character is emitted,
    and so the start of its box, towards its first ink."""
    return F.pad(x, (-lead, lead, shift, -shift), value=-0.5) if shift or lead else x


def mean_scores(readers, x):
    return sum(m(shift_lines(x, k, lead)) for m, k, lead in readers) / len(readers)


def read_lines(readers, x, late=()):
    """What the exported recognition file computes: the readers' class scores averaged, and,
    with late readers, those scores with space runs placed at single pixels (delay_spaces)."""
    early = mean_scores(readers, x)
    return delay_spaces(early, mean_scores(late, x)) if late else early


def label_mask(scores):
    """True at each column's highest class score."""
    return scores >= scores.amax(2, keepdim=True)


def delay_spaces(early, late):
    """Class scores [T, n, C] at stride 2, and a reading of the same lines one pixel further
    right, to [2T, n, C] at one column per pixel. Column 2t + 1 is early's column t. Column 2t
    is too, unless early's label changes to the space at t and the late reading there, whose
    pixels lie halfway between early's columns t - 1 and t, still scores the label before above
    the space: then column 2t repeats column t - 1 and the space's run starts a pixel later.
    A value followed by a space ends where that run starts; at 4K a column is 2.4-2.7 screen
    pixels and its last pixel column fell outside the planner's padding. The text read is
    early's, since every run keeps its odd column. Only the space is moved: later starts of
    other characters left the first pixels of values outside instead."""
    prev = torch.cat([early[:1], early[:-1]])
    late_score = lambda s: torch.where(label_mask(s), late, 0.0).sum(2, keepdim=True)  # noqa: E731
    to_space = label_mask(early)[..., SPACE:SPACE + 1]
    delay = (late_score(prev) > late_score(early)) & to_space
    even = torch.where(delay, prev, early)
    return torch.stack([even, early], 1).reshape(-1, *early.shape[1:])


def fold(seq):
    """Conv + BatchNorm (eval statistics) -> weight and bias of one Conv."""
    conv, bn = seq[0], seq[1]
    scale = bn.weight / torch.sqrt(bn.running_var + bn.eps)
    w = conv.weight * scale[:, None, None, None]
    b = bn.bias - bn.running_mean * scale
    if conv.bias is not None:
        b = b + conv.bias * scale
    return w.detach().float(), b.detach().float()


class Emitter:
    def __init__(self):
        self.g = qmdl.GraphBuilder()
        self.n = 0
        self.shared = {}

    def once(self, key, make):
        """A constant made once per key, so that one network read several times stores its
        weights once."""
        if key not in self.shared:
            self.shared[key] = make()
        return self.shared[key]

    def tmp(self, name):
        self.n += 1
        return self.g.value(f"{name}_{self.n}")

    def const(self, name, array):
        self.n += 1
        a = array.detach().numpy() if isinstance(array, torch.Tensor) else array
        if a.dtype.kind == "f":
            a = a.astype(np.float32)
        return self.g.constant(f"{name}_{self.n}", np.ascontiguousarray(a))

    def op(self, kind, inputs, attrs=None, name="t", n_out=1):
        outs = [self.tmp(name) for _ in range(n_out)]
        self.g.operator(kind, inputs, outs, attrs=attrs, name=f"{name}_{self.n}")
        return outs[0] if n_out == 1 else outs

    def conv(self, x, w, b, stride=1, pad=1, dilation=1, name="conv"):
        """w and b: weight arrays, or constants already in the graph."""
        if not isinstance(w, int):
            w, b = self.const(name + "_w", w), self.const(name + "_b", b)
        return self.op("Conv", [x, w, b],
                       ("ConvAttrs", {"auto_pad": 1, "pads": [pad] * 4, "groups": 1,
                                      "strides": [stride, stride],
                                      "dilations": [dilation, dilation]}), name=name)

    def cbr(self, x, seq, name):
        conv = seq[0]
        w, b = self.once((id(seq), "folded"), lambda: tuple(
            self.const(name + part, a) for part, a in zip(("_w", "_b"), fold(seq))))
        y = self.conv(x, w, b, stride=conv.stride[0], pad=conv.padding[0],
                      dilation=conv.dilation[0], name=name)
        return self.op("Relu", [y], name=name + "_relu")

    def maxpool(self, x, k, name):
        return self.op("MaxPool", [x], ("MaxPoolAttrs", {"kernel_size": list(k), "auto_pad": 1,
                                                          "pads": [0, 0, 0, 0],
                                                          "strides": list(k)}), name=name)

    def upsample(self, x, mode, name):
        scales = self.const(name + "_scales", np.array([1.0, 1.0, 2.0, 2.0], dtype=np.float32))
        if mode == "nearest":
            # Output pixel i takes input floor(i / 2), as PyTorch's nearest does.
            attrs = {"mode": 0, "coord_mode": 1, "nearest_mode": 0}
        else:
            attrs = {"mode": 1, "coord_mode": 0, "nearest_mode": 0}
        return self.op("Resize", [x, None, scales], ("ResizeAttrs", attrs), name=name)

    def concat(self, xs, name):
        return self.op("Concat", xs, ("ConcatAttrs", {"axis": 1}), name=name)


def export_detection(m, path):
    e = Emitter()
    x = e.g.value("image", [1, 1, DET_H, DET_W])
    e1 = e.cbr(x, m.e1, "e1")
    e3 = e.cbr(e.cbr(e1, m.e2, "e2"), m.e3, "e3")
    e6 = e.cbr(e.cbr(e.cbr(e3, m.e4, "e4"), m.e5, "e5"), m.e6, "e6")
    d1 = e.cbr(e.concat([e.upsample(e6, "nearest", "up1"), e3], "cat1"), m.d1, "d1")
    d2 = e.cbr(e.concat([e.upsample(d1, "nearest", "up2"), e1], "cat2"), m.d2, "d2")
    head = e.conv(d2, m.head.weight.detach(), m.head.bias.detach(), pad=0, name="head")
    prob = e.op("Sigmoid", [e.upsample(head, "linear", "up3")], name="text_probability")
    def window_max(v, kernel, pads, name):
        """Each pixel's largest value over a kernel window placed by pads (top, left, bottom,
        right), outside the map counting as nothing."""
        attrs = ("MaxPoolAttrs", {"kernel_size": kernel, "auto_pad": 1, "pads": pads,
                                  "strides": [1, 1]})
        return e.op("MaxPool", [v], attrs, name=name)

    if m.extend_down:
        k = m.extend_down
        prob = window_max(prob, [k + 1, 1], [k, 0, 0, 0], "extend_down")
    if m.close_width > 1:
        w, k = m.close_width, m.close_width // 2
        grown = window_max(prob, [1, w], [0, k, 0, k], "close_grow")
        shrunk = window_max(e.op("Neg", [grown], name="close_neg"), [1, w], [0, k, 0, k],
                            "close_shrink")
        prob = e.op("Neg", [shrunk], name="close")
    if m.extend_across:
        k = m.extend_across
        prob = window_max(prob, [1, 2 * k + 1], [0, k, 0, k], "extend_across")
    if m.extend_right:
        k = m.extend_right
        prob = window_max(prob, [1, k + 1], [0, k, 0, 0], "extend_right")
    e.g.inputs, e.g.outputs = [x], [prob]
    qmdl.save_model(path, e.g, {"description": f"text detection: grey page [1, 1, {DET_H}, "
                                               f"{DET_W}] in [-0.5, 0.5] -> text probability "
                                               "map of the same size",
                                "license": "Apache-2.0"})


def lstm_operands(lstm):
    def reorder(w):  # PyTorch gates i, f, g, o; the operator's i, o, f, c
        i, f, g, o = torch.chunk(w, 4, 0)
        return torch.cat([i, o, f, g], 0)
    w = torch.stack([reorder(lstm.weight_ih_l0), reorder(lstm.weight_ih_l0_reverse)])
    r = torch.stack([reorder(lstm.weight_hh_l0), reorder(lstm.weight_hh_l0_reverse)])
    b = torch.stack([torch.cat([reorder(lstm.bias_ih_l0), reorder(lstm.bias_hh_l0)]),
                     torch.cat([reorder(lstm.bias_ih_l0_reverse), reorder(lstm.bias_hh_l0_reverse)])])
    return w.detach(), r.detach(), b.detach()


def recognition_scores(e, x, m, shift, lead):
    """One recogniser's class scores [T, n, 97] for the lines x, read `shift` rows lower (a
    negative shift reads them higher) and `lead` pixels further left, as shift_lines."""
    if shift or lead:
        pads = np.array([0, 0, shift, -lead, 0, 0, -shift, lead], dtype=np.int32)
        x = e.op("Pad", [x, e.const("shift", pads), e.const("background", np.array([-0.5], dtype=np.float32))],
                 ("PadAttrs", {"mode": 0}), name="shift")
    y = e.maxpool(e.cbr(x, m.c1, "c1"), m.pool1, "p1")
    y = e.maxpool(e.cbr(y, m.c2, "c2"), m.pool2, "p2")
    y = e.maxpool(e.cbr(y, m.c3, "c3"), (2, 1), "p3")
    y = e.maxpool(e.cbr(e.cbr(y, m.c4, "c4"), m.c5, "c5"), (2, 1), "p4")
    # [n, 96, 2, T] -> [n, 192, T] (channel-major, as PyTorch's reshape) -> [T, n, 192]
    feat = m.c5[0].out_channels * 2
    y = e.op("Reshape", [y, e.const("shape", np.array([0, feat, -1], dtype=np.int32))],
             ("ReshapeAttrs", {"allow_zero": False}), name="flatten")
    y = e.op("Transpose", [y], ("TransposeAttrs", {"perm": [2, 0, 1]}), name="to_sequence")
    w, r, b = e.once((id(m), "lstm"), lambda: [e.const("lstm_" + k, a) for k, a in
                                                zip("wrb", lstm_operands(m.rnn))])
    seq = e.op("LSTM", [y, w, r, b],
               ("LSTMAttrs", {"direction": 2, "hidden_size": m.rnn.hidden_size}), name="lstm",
               n_out=3)[0]
    # [T, 2, n, h] -> [T, n, 2, h] -> [T, n, 2h]: forward then backward features.
    seq = e.op("Transpose", [seq], ("TransposeAttrs", {"perm": [0, 2, 1, 3]}), name="dirs")
    seq = e.op("Reshape", [seq, e.const("shape", np.array([0, 0, -1], dtype=np.int32))],
               ("ReshapeAttrs", {"allow_zero": False}), name="join_dirs")
    fc_w = e.once((id(m), "fc_w"), lambda: e.const("fc_w", m.fc.weight.detach().t().contiguous()))
    logits = e.op("MatMul", [seq, fc_w], name="fc")
    fc_b = e.once((id(m), "fc_b"), lambda: e.const("fc_b", m.fc.bias.detach()))
    return e.op("Add", [logits, fc_b], name="class_scores")


def emit_mean_scores(e, x, readers, name):
    scores = [recognition_scores(e, x, m, shift, lead) for m, shift, lead in readers]
    total = scores[0]
    for s in scores[1:]:
        total = e.op("Add", [total, s], name="sum")
    if len(scores) == 1:
        return total
    return e.op("Mul", [total, e.const(name, np.array([1.0 / len(scores)], dtype=np.float32))],
                name=name)


def emit_delay_spaces(e, early, late):
    """delay_spaces in the graph, as [T, n, 2 * C] (the split head's layout)."""
    def cut(x, start, end, axis, name):
        ints = lambda v: e.const(name + "_at", np.array([v], dtype=np.int32))  # noqa: E731
        return e.op("Slice", [x, ints(start), ints(end), ints(axis)], name=name)

    prev = e.op("Concat", [cut(early, 0, 1, 0, "first"), cut(early, 0, -1, 0, "head")],
                ("ConcatAttrs", {"axis": 0}), name="prev")
    reduce = ("ReduceMeanAttrs", {"axes": [2], "keep_dims": True})

    def labels(scores, name):
        top = e.op("ReduceMax", [scores], reduce, name=name + "_top")
        return e.op("GreaterOrEqual", [scores, top], name=name + "_label")

    def late_score(label, name):
        pick = e.op("Where", [label, late, e.const("nothing", np.array([0.0], dtype=np.float32))],
                    name=name + "_pick")
        return e.op("ReduceSum", [pick], reduce, name=name + "_late")

    new = labels(early, "new")
    later = e.op("Greater", [late_score(labels(prev, "old"), "old"), late_score(new, "new")],
                 name="old_above")
    # later and to the space; the runtime has no logical And.
    to_space = cut(new, SPACE, SPACE + 1, 2, "to_space")
    delay = e.op("Where", [later, to_space, later], name="delay")
    even = e.op("Where", [delay, prev, early], name="even")
    return e.op("Concat", [even, early], ("ConcatAttrs", {"axis": 2}), name="by_pixel")


def emit_class_scores(e, x, readers, late):
    """The averaged class scores of `readers`, their spaces placed by `late` when given, as
    [columns, n, 97]."""
    split = readers[0][0].split
    logits = emit_mean_scores(e, x, readers, "mean_scores")
    if late:
        logits = emit_delay_spaces(e, logits, emit_mean_scores(e, x, late, "late_mean"))
        split = 2
    if split > 1:
        # [T, n, split * 97] -> [n, T, split * 97] -> [n, T * split, 97] -> [T * split, n, 97]:
        # column t's j-th part becomes output column split * t + j.
        swap = ("TransposeAttrs", {"perm": [1, 0, 2]})
        logits = e.op("Transpose", [logits], swap, name="by_line")
        shape = e.const("shape", np.array([0, -1, models.NUM_CLASSES], dtype=np.int32))
        logits = e.op("Reshape", [logits, shape], ("ReshapeAttrs", {"allow_zero": False}),
                      name="split_columns")
        logits = e.op("Transpose", [logits], swap, name="by_column")
    return logits


def quick_readers(readers, late, index):
    """The first reading of recogniser `index` (in the order readers name them) and its late
    reading: what the file gives alone as its second output."""
    models_in_order = list(dict.fromkeys(m for m, _, _ in readers))
    if not 0 <= index < len(models_in_order):
        raise SystemExit(f"--rec-quick {index}: there are {len(models_in_order)} recognisers")
    m = models_in_order[index]
    first = next(r for r in readers if r[0] is m)
    return [first], [r for r in late if r[0] is m and r[1] == first[1]]


def export_recognition(readers, path, late=(), quick=None):
    """readers: (model, shift, lead) triples; more than one are read side by side and their
    class scores averaged. late: readers of delay_spaces, or none. quick: the place of the
    recogniser whose first reading is also given alone, as a second output, or None."""
    split = readers[0][0].split
    if any(m.split != split for m, _, _ in readers):
        raise SystemExit("the recognisers read side by side must split their heads alike")
    e = Emitter()
    x = e.g.value("lines", ["batch", 1, REC_H, "width"])
    outputs = [emit_class_scores(e, x, readers, late)]
    if quick is not None:
        outputs.append(emit_class_scores(e, x, *quick_readers(readers, late, quick)))
    e.g.inputs, e.g.outputs = [x], outputs
    stride = readers[0][0].stride
    columns = "2 * floor(W / 2)" if late else f"floor(W / {stride})"
    description = (f"text recognition: lines [n, 1, {REC_H}, W] in [-0.5, 0.5] -> CTC class "
                   f"scores [{columns}, n, 97], class 0 blank")
    if quick is not None:
        description += "; second output: the same from one of the recognisers alone"
    qmdl.save_model(path, e.g, {"description": description,
                                "license": "Apache-2.0"})


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--det", default=os.path.join(HERE, "work", "det", "ckpt.pt"))
    add_recogniser_options(ap)
    ap.add_argument("--out", default=os.path.join(ROOT, "assets", "models"))
    add_operating_point_option(ap)
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    with torch.no_grad():
        if args.det and os.path.exists(args.det):
            det = load_detector(args.det, args.det_operating_point, args.det_extend_down,
                                args.det_close_width, args.det_extend_across,
                                args.det_extend_right)
            export_detection(det, os.path.join(args.out, "text-detection.qmdl"))
            print("wrote", os.path.join(args.out, "text-detection.qmdl"))
        readers = load_readers(args.rec, args.rec_shifts, args.rec_leads, args.rec_stride)
        if readers:
            export_recognition(readers, os.path.join(args.out, "text-recognition.qmdl"),
                               late_readers(readers, args.rec_late_shifts), args.rec_quick)
            print("wrote", os.path.join(args.out, "text-recognition.qmdl"))
    subprocess.run(["ls", "-l", args.out])


if __name__ == "__main__":
    main()
