"""The two networks, built only from operators the engine's runtime runs fast: Conv (with
BatchNorm folded at export), Relu, MaxPool, nearest Resize, Concat, Sigmoid, Reshape, Transpose,
a bidirectional LSTM and a Gemm/MatMul head."""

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

    def logits(self, x):
        e1 = self.e1(x)
        e3 = self.e3(self.e2(e1))
        e6 = self.e6(self.e5(self.e4(e3)))
        d1 = self.d1(torch.cat([F.interpolate(e6, scale_factor=2.0, mode="nearest"), e3], 1))
        d2 = self.d2(torch.cat([F.interpolate(d1, scale_factor=2.0, mode="nearest"), e1], 1))
        return F.interpolate(self.head(d2), scale_factor=2.0, mode="bilinear",
                             align_corners=False)

    def forward(self, x):
        return torch.sigmoid(self.logits(x))


class RecNet(nn.Module):
    """Line images [n, 1, 32, W] -> class scores [floor(W / stride), n, 97], sequence first.

    Width is halved by the first pooling, and again by the second when stride is 4, so output
    column t covers input x from stride * t, and round(W / columns) gives the stride back for
    every W from 50 upwards. Both strides have the same parameters, so either can start from
    the other's weights."""

    def __init__(self, hidden=96, stride=REC_STRIDE):
        super().__init__()
        assert stride in (2, 4)
        self.pool2 = (2, 2) if stride == 4 else (2, 1)
        self.c1 = cbr(1, 16)
        self.c2 = cbr(16, 32)
        self.c3 = cbr(32, 64)
        self.c4 = cbr(64, 64)
        self.c5 = cbr(64, 96)
        self.rnn = nn.LSTM(192, hidden, bidirectional=True)
        self.fc = nn.Linear(2 * hidden, NUM_CLASSES)

    def features(self, x):
        x = F.max_pool2d(self.c1(x), 2)           # 16 x W/2
        x = F.max_pool2d(self.c2(x), self.pool2)  # 8 x W/stride
        x = F.max_pool2d(self.c3(x), (2, 1))      # 4 x W/stride
        x = F.max_pool2d(self.c5(self.c4(x)), (2, 1))  # 2 x W/stride
        n, c, h, w = x.shape
        return x.reshape(n, c * h, w).permute(2, 0, 1)  # [T, n, 192]

    def forward(self, x):
        seq, _ = self.rnn(self.features(x))
        return self.fc(seq)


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


def start_or_resume(model, args, r):
    """The optimiser and one-cycle schedule of a training phase, resumed from ckpt.pt in
    args.out when it exists (weights, optimiser, schedule, step and both random states), else
    started from args.init's weights when given. Returns (opt, sched, step, ckpt path)."""
    import os
    opt = torch.optim.AdamW(model.parameters(), lr=args.lr, weight_decay=1e-4)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=args.lr, total_steps=args.steps,
                                                pct_start=0.05)
    step = 0
    ckpt = os.path.join(args.out, "ckpt.pt")
    if args.init and not os.path.exists(ckpt):
        state = torch.load(args.init)
        model.load_state_dict(state["model"] if "model" in state else state)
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
