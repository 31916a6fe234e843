"""The two networks, built only from operators the engine's runtime runs fast: Conv (with
BatchNorm folded at export), Relu, MaxPool, nearest Resize, Concat, Sigmoid, Reshape, Transpose,
a bidirectional LSTM and a Gemm/MatMul head."""

import math

import torch
import torch.nn as nn
import torch.nn.functional as F

from config import NUM_CLASSES, REC_STRIDE


def cbr(cin, cout, stride=1, dilation=1):
    return nn.Sequential(
        nn.Conv2d(cin, cout, 3, stride=stride, padding=dilation, dilation=dilation, bias=False),
        nn.BatchNorm2d(cout), nn.ReLU(inplace=True))


class DetNet(nn.Module):
    """Grey page [n, 1, H, W] (H, W multiples of 8) -> text probability [n, 1, H, W].

    A small encoder down to 1/8 for context (a word gap is only decided by what lies around it)
    and a decoder back to half resolution; the half-resolution logits are resampled bilinearly to
    full size. Targets sit 2.5 px inside every word box, so even the narrowest word gap of small
    text is several half-resolution pixels wide."""

    def __init__(self):
        super().__init__()
        self.e1 = cbr(1, 8, stride=2)      # 1/2
        self.e2 = cbr(8, 16, stride=2)     # 1/4
        self.e3 = cbr(16, 16)
        self.e4 = cbr(16, 32, stride=2)    # 1/8
        self.e5 = cbr(32, 32)
        self.e6 = cbr(32, 32, dilation=2)
        self.d1 = cbr(32 + 16, 16)         # 1/4
        self.d2 = cbr(16 + 8, 8)           # 1/2
        self.head = nn.Conv2d(8, 1, 1)
        self.extend_down = 0  # set for export only; training reads the logits
        self.close_width = 0  # likewise
        self.extend_across = 0  # likewise
        self.extend_right = 0  # likewise

    def logits(self, x):
        e1 = self.e1(x)
        e3 = self.e3(self.e2(e1))
        e6 = self.e6(self.e5(self.e4(e3)))
        d1 = self.d1(torch.cat([F.interpolate(e6, scale_factor=2.0, mode="nearest"), e3], 1))
        d2 = self.d2(torch.cat([F.interpolate(d1, scale_factor=2.0, mode="nearest"), e1], 1))
        return F.interpolate(self.head(d2), scale_factor=2.0, mode="bilinear",
                             align_corners=False)

    def forward(self, x):
        prob = extend_down(torch.sigmoid(self.logits(x)), self.extend_down)
        prob = extend_across(close_across(prob, self.close_width), self.extend_across)
        return extend_right(prob, self.extend_right)


def extend_down(prob, rows):
    """Every pixel takes the largest probability of itself and the `rows` pixels above it, so
    that each region of the map reaches `rows` pixels further down and nowhere else."""
    if rows == 0:
        return prob
    return F.max_pool2d(F.pad(prob, (0, 0, rows, 0), value=0.0), (rows + 1, 1), stride=1)


def reach_along_rows(prob, left, right):
    """Every pixel takes the largest probability from `right` pixels left of it to `left`
    pixels right of it, so that each region of the map reaches `left` pixels further left and
    `right` pixels further right."""
    if left == 0 and right == 0:
        return prob
    return F.max_pool2d(F.pad(prob, (right, left, 0, 0), value=0.0), (1, left + right + 1),
                        stride=1)


def extend_across(prob, cols):
    """Each region of the map reaches `cols` pixels further left and right."""
    return reach_along_rows(prob, cols, cols)


def extend_right(prob, cols):
    """Each region of the map reaches `cols` pixels further right."""
    return reach_along_rows(prob, 0, cols)


def close_across(prob, width):
    """A horizontal closing (width odd, 0 for none): each pixel takes the smallest, over the
    windows of `width` pixels of its row that hold it, of the window's largest value, so that a
    dip narrower than `width` between two stronger stretches is filled; a region within
    width // 2 pixels of the image's side reaches the side."""
    if width <= 1:
        return prob
    k = width // 2
    grown = F.max_pool2d(prob, (1, width), stride=1, padding=(0, k))
    return -F.max_pool2d(-grown, (1, width), stride=1, padding=(0, k))


def move_operating_point(det, point, cut):
    """Shifts the detector's output bias so that its map reaches `cut` where it reached `point`:
    a pixel above `cut` afterwards is one that was above `point` before."""
    def logit(p):
        return math.log(p / (1.0 - p))
    with torch.no_grad():
        det.head.bias -= logit(point) - logit(cut)


class RecNet(nn.Module):
    """Line images [n, 1, 32, W] -> class scores [split * floor(W / (stride * split)), n, 97],
    sequence first.

    Width is halved by the first pooling when stride * split is 2 or 4, and again by the second
    when it is 4. With split > 1 the head reads each of those columns as `split` output columns,
    so the output is as fine as `stride` while the convolutions and the LSTM run as coarse as
    stride * split. Output column t covers input x from stride * t, and round(W / columns) gives
    the stride back for every W from 50 upwards. Every stride has the same parameters, and a
    split head starts as copies of an unsplit one, so one can start from another's weights."""

    def __init__(self, hidden=96, stride=REC_STRIDE, c4=64, c5=96, split=1):
        super().__init__()
        assert stride * split in (1, 2, 4)
        self.stride = stride
        self.split = split
        pooled = stride * split
        self.pool1 = (2, 1) if pooled == 1 else (2, 2)
        self.pool2 = (2, 2) if pooled == 4 else (2, 1)
        self.c1 = cbr(1, 16)
        self.c2 = cbr(16, 32)
        self.c3 = cbr(32, 64)
        self.c4 = cbr(64, c4)
        self.c5 = cbr(c4, c5)
        self.rnn = nn.LSTM(2 * c5, hidden, bidirectional=True)
        self.fc = nn.Linear(2 * hidden, NUM_CLASSES * split)

    def columns(self, width):
        """Output columns for a line `width` pixels wide."""
        return self.split * (width // (self.stride * self.split))

    def features(self, x):
        # pooled = stride * split
        x = F.max_pool2d(self.c1(x), self.pool1)  # 16 x W/min(pooled, 2)
        x = F.max_pool2d(self.c2(x), self.pool2)  # 8 x W/pooled
        x = F.max_pool2d(self.c3(x), (2, 1))      # 4 x W/pooled
        x = F.max_pool2d(self.c5(self.c4(x)), (2, 1))  # 2 x W/pooled
        n, c, h, w = x.shape
        return x.reshape(n, c * h, w).permute(2, 0, 1)  # [T, n, 2 * c5]

    def forward(self, x):
        seq, _ = self.rnn(self.features(x))
        y = self.fc(seq)
        if self.split == 1:
            return y
        # [T, n, split * 97] -> [T * split, n, 97]: column t's j-th part is output split * t + j.
        t, n, _ = y.shape
        return y.reshape(t, n, self.split, NUM_CLASSES).transpose(1, 2).reshape(
            t * self.split, n, NUM_CLASSES)


def rec_widths(state):
    """The (hidden, c4, c5) a recogniser's weights were made with."""
    return (state["rnn.weight_hh_l0"].shape[1], state["c4.0.weight"].shape[0],
            state["c5.0.weight"].shape[0])


def rec_split(state):
    """How many output columns a recogniser's head makes of each column it reads."""
    return state["fc.weight"].shape[0] // NUM_CLASSES


def rec_from_state(state, stride=REC_STRIDE):
    hidden, c4, c5 = rec_widths(state)
    m = RecNet(hidden=hidden, stride=stride, c4=c4, c5=c5, split=rec_split(state))
    m.load_state_dict(state)
    return m


def split_rec(state, split):
    """A recogniser's weights with its head made `split` times finer, each part a copy of the
    old head, so that every column's scores come out `split` times in a row; greedy CTC reads
    the same text from them, and each character's run starts at the same place."""
    old = rec_split(state)
    if split == old:
        return state
    if old != 1:
        raise ValueError(f"cannot split a head already split {old} ways")
    out = dict(state)
    out["fc.weight"] = state["fc.weight"].repeat(split, 1)
    out["fc.bias"] = state["fc.bias"].repeat(split)
    return out


def widen_rec(state, hidden, c4, c5, seed=0):
    """A wider recogniser's weights that compute exactly what `state` computes.

    New convolution channels and LSTM units get small random input weights, so that they carry
    a signal and learn, and zero weights into everything that already existed, so the outputs
    stay the same until training moves them."""
    g = torch.Generator().manual_seed(seed)
    old_h, old_c4, old_c5 = rec_widths(state)
    if hidden < old_h or c4 < old_c4 or c5 < old_c5:
        raise ValueError(f"cannot narrow a recogniser of widths {(old_h, old_c4, old_c5)}")
    out = {k: v.clone() for k, v in state.items()}

    def rand(*shape, fan_in):
        return torch.randn(*shape, generator=g) * (2.0 / fan_in) ** 0.5

    def grow_conv_out(name, cout):
        w = out[f"{name}.0.weight"]
        extra = cout - w.shape[0]
        if extra == 0:
            return
        fan_in = w.shape[1] * 9
        out[f"{name}.0.weight"] = torch.cat([w, rand(extra, *w.shape[1:], fan_in=fan_in)])
        for key, fill in (("weight", 1.0), ("bias", 0.0), ("running_mean", 0.0),
                          ("running_var", 1.0)):
            v = out[f"{name}.1.{key}"]
            out[f"{name}.1.{key}"] = torch.cat([v, torch.full((extra,), fill)])

    grow_conv_out("c4", c4)
    w = out["c5.0.weight"]
    out["c5.0.weight"] = torch.cat([w, torch.zeros(w.shape[0], c4 - w.shape[1], 3, 3)], 1)
    grow_conv_out("c5", c5)

    # Features are channel-major (index = channel * 2 + row), so new channels append columns.
    in_new = 2 * c5
    for suffix in ("", "_reverse"):
        gates_ih = torch.chunk(out[f"rnn.weight_ih_l0{suffix}"], 4, 0)
        gates_hh = torch.chunk(out[f"rnn.weight_hh_l0{suffix}"], 4, 0)
        new_ih, new_hh = [], []
        for wi, wh in zip(gates_ih, gates_hh):
            top_i = torch.cat([wi, torch.zeros(old_h, in_new - wi.shape[1])], 1)
            top_h = torch.cat([wh, torch.zeros(old_h, hidden - old_h)], 1)
            new_ih.append(torch.cat([top_i, rand(hidden - old_h, in_new, fan_in=in_new) * 0.5]))
            new_hh.append(torch.cat([top_h, rand(hidden - old_h, hidden, fan_in=hidden) * 0.5]))
        out[f"rnn.weight_ih_l0{suffix}"] = torch.cat(new_ih)
        out[f"rnn.weight_hh_l0{suffix}"] = torch.cat(new_hh)
        for b in ("bias_ih", "bias_hh"):
            gates = torch.chunk(out[f"rnn.{b}_l0{suffix}"], 4, 0)
            out[f"rnn.{b}_l0{suffix}"] = torch.cat(
                [torch.cat([v, torch.zeros(hidden - old_h)]) for v in gates])
    fw, bw = torch.chunk(out["fc.weight"], 2, 1)
    pad = torch.zeros(fw.shape[0], hidden - old_h)
    out["fc.weight"] = torch.cat([fw, pad, bw, pad], 1)
    return out


def recalibrate_bn(model, batches):
    """Replaces BatchNorm's running statistics by their plain average over fresh training
    batches. The running averages lag behind weights that moved fast, and the exported model
    runs on them alone."""
    for mod in model.modules():
        if isinstance(mod, torch.nn.BatchNorm2d):
            mod.reset_running_stats()
            mod.momentum = None
    model.train()
    with torch.no_grad():
        for x in batches:
            model(x)
    model.eval()


def start_or_resume(model, args, r, adapt=None):
    """The optimiser and one-cycle schedule of a training phase, resumed from ckpt.pt in
    args.out when it exists (weights, optimiser, schedule, step and both random states), else
    started from args.init's weights when given, passed through adapt when given. Returns
    (opt, sched, step, ckpt path)."""
    import os
    opt = torch.optim.AdamW(model.parameters(), lr=args.lr, weight_decay=1e-4)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=args.lr, total_steps=args.steps,
                                                pct_start=0.05)
    step = 0
    ckpt = os.path.join(args.out, "ckpt.pt")
    if args.init and not os.path.exists(ckpt):
        state = torch.load(args.init)
        state = state["model"] if "model" in state else state
        model.load_state_dict(adapt(state) if adapt else state)
        print(f"weights from {args.init}", flush=True)
    if os.path.exists(ckpt):
        state = torch.load(ckpt)
        model.load_state_dict(state["model"])
        opt.load_state_dict(state["opt"])
        sched.load_state_dict(state["sched"])
        step = state["step"]
        r.setstate(state["py_rng"])
        torch.set_rng_state(state["torch_rng"])
        print(f"resumed at step {step}", flush=True)
    return opt, sched, step, ckpt


def save_checkpoint(ckpt, model, opt, sched, step, r):
    """What start_or_resume reads back: weights, optimiser, schedule, step and both random
    states, written whole or not at all."""
    import os
    state = {"model": model.state_dict(), "opt": opt.state_dict(), "sched": sched.state_dict(),
             "step": step, "py_rng": r.getstate(), "torch_rng": torch.get_rng_state()}
    torch.save(state, ckpt + ".tmp")
    os.replace(ckpt + ".tmp", ckpt)
