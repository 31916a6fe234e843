#!/usr/bin/python3
"""Writes the runtime's golden fixtures: one small qmdl model per case, holding one operator
(or a short chain), its inputs as constants named "golden_in_<k>" and PyTorch's results as
constants named "golden_out_<k>". The C++ tests bind the inputs, run the graph and compare.

Usage: /usr/bin/python3 tools/runtime_golden/make_golden.py [output dir]
(default: runtime/tests/exec/golden). Needs Debian's python3-torch.
"""

import os
import sys

import numpy as np
import torch
import torch.nn.functional as F

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "qmdl"))
import qmdl  # noqa: E402

torch.manual_seed(7)
RNG = np.random.default_rng(7)


def rand(*shape, lo=-1.0, hi=1.0):
    return RNG.uniform(lo, hi, size=shape).astype(np.float32)


CASES = {}


def case(name):
    def register(fn):
        CASES[name] = fn
        return fn
    return register


def build(op, inputs, n_out, attrs=None, consts=None, outputs=None):
    """inputs: list of numpy arrays fed at run time (None = empty place);
    consts: {position: array} operands stored as graph constants instead."""
    g = qmdl.GraphBuilder()
    consts = consts or {}
    operand_ids, feeds = [], []
    total = len(inputs) + len(consts)
    it = iter(inputs)
    for pos in range(total):
        if pos in consts:
            operand_ids.append(g.constant(f"c{pos}", consts[pos]))
            continue
        arr = next(it)
        if arr is None:
            operand_ids.append(None)
            continue
        dtype = {np.dtype(np.float32): "float", np.dtype(np.int32): "int32", np.dtype(np.uint8): "uint8"}[arr.dtype]
        vid = g.value(f"in{pos}", list(arr.shape), dtype)
        operand_ids.append(vid)
        feeds.append((vid, arr))
    outs = [g.value(f"out{k}") for k in range(n_out)]
    g.operator(op, operand_ids, outs, attrs=attrs, name="op")
    g.inputs = [v for v, _ in feeds]
    g.outputs = outs
    for k, (_, arr) in enumerate(feeds):
        g.constant(f"golden_in_{k}", arr)
    for k, arr in enumerate(outputs):
        g.constant(f"golden_out_{k}", np.ascontiguousarray(arr))
    return g


def t(a):
    return torch.from_numpy(a)


def np_out(x):
    return x.detach().numpy().astype(np.float32) if x.dtype.is_floating_point else x.detach().numpy()


# ---- pointwise -------------------------------------------------------------------------------

UNARY = {
    "Sqrt": (lambda x: torch.sqrt(x), (0.1, 4.0)),
    "Exp": (torch.exp, (-3, 3)),
    "Log": (torch.log, (0.1, 5.0)),
    "Erf": (torch.erf, (-2, 2)),
    "Abs": (torch.abs, (-2, 2)),
    "Neg": (torch.neg, (-2, 2)),
    "Reciprocal": (torch.reciprocal, (0.5, 3.0)),
    "Relu": (torch.relu, (-2, 2)),
    "Sigmoid": (torch.sigmoid, (-6, 6)),
    "Tanh": (torch.tanh, (-3, 3)),
    "HardSwish": (F.hardswish, (-5, 5)),
    "Softplus": (F.softplus, (-5, 5)),
}
for _name, (_fn, _range) in UNARY.items():
    def _make(name=_name, fn=_fn, rng=_range):
        x = rand(3, 4, 5, lo=rng[0], hi=rng[1])
        return build(name, [x], 1, outputs=[np_out(fn(t(x)))])
    CASES[_name] = _make


@case("LeakyRelu")
def _():
    x = rand(2, 3, 7, lo=-2, hi=2)
    return build("LeakyRelu", [x], 1, attrs=("LeakyReluAttrs", {"alpha": 0.1}),
                 outputs=[np_out(F.leaky_relu(t(x), 0.1))])


@case("HardSigmoid")
def _():
    x = rand(2, 9, lo=-5, hi=5)
    return build("HardSigmoid", [x], 1, attrs=("HardSigmoidAttrs", {"alpha": 1 / 6, "beta": 0.5}),
                 outputs=[np_out(F.hardsigmoid(t(x)))])


@case("Clip")
def _():
    x = rand(4, 6, lo=-3, hi=3)
    lo, hi = np.array([-1.0], np.float32).reshape(()), np.array([0.5], np.float32).reshape(())
    return build("Clip", [x, lo, hi], 1, outputs=[np_out(torch.clamp(t(x), -1.0, 0.5))])


@case("Gelu")
def _():
    x = rand(3, 8, lo=-3, hi=3)
    return build("Gelu", [x], 1, attrs=("GeluAttrs", {"approximate": 0}), outputs=[np_out(F.gelu(t(x)))])


@case("GeluTanh")
def _():
    x = rand(3, 8, lo=-3, hi=3)
    return build("Gelu", [x], 1, attrs=("GeluAttrs", {"approximate": 1}),
                 outputs=[np_out(F.gelu(t(x), approximate="tanh"))])


BINARY = {"Add": torch.add, "Sub": torch.sub, "Mul": torch.mul, "Div": torch.div, "Pow": torch.pow,
          "Min": torch.minimum, "Max": torch.maximum}
for _name, _fn in BINARY.items():
    def _make(name=_name, fn=_fn):
        # Broadcasting both ways: [2,3,1,5] with [4,1].
        a = rand(2, 3, 1, 5, lo=0.5, hi=2.0)
        b = rand(4, 1, lo=0.5, hi=2.0)
        return build(name, [a, b], 1, outputs=[np_out(fn(t(a), t(b)))])
    CASES[_name] = _make

for _name, _fn in {"Equal": torch.eq, "Less": torch.lt, "Greater": torch.gt}.items():
    def _make(name=_name, fn=_fn):
        a = RNG.integers(0, 3, size=(3, 4)).astype(np.float32)
        b = RNG.integers(0, 3, size=(4,)).astype(np.float32)
        return build(name, [a, b], 1, outputs=[fn(t(a), t(b)).numpy().astype(np.uint8)])
    CASES[_name] = _make


@case("Where")
def _():
    c = RNG.integers(0, 2, size=(3, 1)).astype(np.uint8)
    x, y = rand(3, 4), rand(1, 4)
    return build("Where", [c, x, y], 1, outputs=[np_out(torch.where(t(c).bool(), t(x), t(y)))])


@case("Softmax")
def _():
    x = rand(2, 5, 7, lo=-4, hi=4)
    return build("Softmax", [x], 1, attrs=("SoftmaxAttrs", {"axis": 1}), outputs=[np_out(torch.softmax(t(x), 1))])


@case("LogSoftmax")
def _():
    x = rand(2, 5, 7, lo=-4, hi=4)
    return build("LogSoftmax", [x], 1, attrs=("SoftmaxAttrs", {"axis": -1}),
                 outputs=[np_out(torch.log_softmax(t(x), -1))])


# ---- products and convolutions --------------------------------------------------------------

@case("MatMul")
def _():
    a, b = rand(2, 1, 5, 7), rand(3, 7, 4)
    return build("MatMul", [a, b], 1, outputs=[np_out(torch.matmul(t(a), t(b)))])


@case("MatMulWeights")
def _():
    a, b = rand(3, 9, 33), rand(33, 20)
    return build("MatMul", [a], 1, consts={1: b}, outputs=[np_out(torch.matmul(t(a), t(b)))])


@case("Gemm")
def _():
    a, b, c = rand(6, 5), rand(4, 5), rand(4)
    y = 0.5 * t(a) @ t(b).T + 2.0 * t(c)
    return build("Gemm", [a, b, c], 1, attrs=("GemmAttrs", {"alpha": 0.5, "beta": 2.0, "transpose_b": True}),
                 outputs=[np_out(y)])


def conv_case(x_shape, w_shape, groups, stride, dilation, pads, same=False, bias=True, relu=False):
    x, w = rand(*x_shape), rand(*w_shape)
    b = rand(w_shape[0]) if bias else None
    if same:
        y = F.conv2d(t(x), t(w), t(b) if bias else None, stride=stride, padding="same", dilation=dilation,
                     groups=groups)
        attrs = {"auto_pad": 0, "groups": groups, "strides": [stride] * 2, "dilations": [dilation] * 2}
    else:
        y = F.conv2d(t(x), t(w), t(b) if bias else None, stride=stride, padding=pads, dilation=dilation,
                     groups=groups)
        attrs = {"auto_pad": 1, "pads": [pads, pads, pads, pads], "groups": groups, "strides": [stride] * 2,
                 "dilations": [dilation] * 2}
    consts = {1: w}
    if bias:
        consts[2] = b
    if not relu:
        return build("Conv", [x], 1, attrs=("ConvAttrs", attrs), consts=consts, outputs=[np_out(y)])
    # Conv followed by Relu: the executor runs them as one fused pass.
    g = qmdl.GraphBuilder()
    xi = g.value("x", list(x.shape))
    wi, bi = g.constant("w", w), g.constant("b", b)
    mid, out = g.value("mid"), g.value("y")
    g.operator("Conv", [xi, wi, bi], [mid], attrs=("ConvAttrs", attrs))
    g.operator("Relu", [mid], [out])
    g.inputs, g.outputs = [xi], [out]
    g.constant("golden_in_0", x)
    g.constant("golden_out_0", np_out(torch.relu(y)))
    return g


CASES["Conv"] = lambda: conv_case((1, 3, 12, 11), (8, 3, 3, 3), 1, 1, 1, 1)
CASES["ConvStridedDilated"] = lambda: conv_case((2, 4, 15, 13), (6, 4, 3, 3), 1, 2, 2, 2)
CASES["ConvGrouped"] = lambda: conv_case((1, 6, 9, 9), (9, 2, 3, 3), 3, 1, 1, 0)
CASES["ConvDepthwise"] = lambda: conv_case((1, 5, 10, 8), (5, 1, 5, 5), 5, 1, 1, 2, bias=False)
CASES["ConvSame"] = lambda: conv_case((1, 2, 9, 10), (4, 2, 4, 4), 1, 1, 1, 0, same=True)
CASES["ConvRelu"] = lambda: conv_case((1, 3, 16, 16), (5, 3, 3, 3), 1, 1, 1, 1, relu=True)


@case("ConvTranspose")
def _():
    x, w, b = rand(1, 4, 6, 5), rand(4, 3, 2, 2), rand(3)
    y = F.conv_transpose2d(t(x), t(w), t(b), stride=2)
    return build("ConvTranspose", [x], 1, attrs=("ConvTransposeAttrs", {"strides": [2, 2], "pads": [0, 0, 0, 0]}),
                 consts={1: w, 2: b}, outputs=[np_out(y)])


@case("ConvTransposePadded")
def _():
    x, w, b = rand(2, 3, 5, 5), rand(3, 2, 3, 3), rand(2)
    y = F.conv_transpose2d(t(x), t(w), t(b), stride=2, padding=1)
    return build("ConvTranspose", [x], 1, attrs=("ConvTransposeAttrs", {"strides": [2, 2], "pads": [1, 1, 1, 1]}),
                 consts={1: w, 2: b}, outputs=[np_out(y)])


@case("BatchNormalization")
def _():
    x = rand(2, 4, 5, 3)
    s, b, m, v = rand(4), rand(4), rand(4), rand(4, lo=0.5, hi=2.0)
    y = F.batch_norm(t(x), t(m), t(v), t(s), t(b), training=False, eps=1e-5)
    return build("BatchNormalization", [x], 1, attrs=("BatchNormalizationAttrs", {"epsilon": 1e-5}),
                 consts={1: s, 2: b, 3: m, 4: v}, outputs=[np_out(y)])


@case("InstanceNormalization")
def _():
    x, s, b = rand(2, 3, 6, 5), rand(3), rand(3)
    y = F.instance_norm(t(x), weight=t(s), bias=t(b), eps=1e-5)
    return build("InstanceNormalization", [x], 1, attrs=("BatchNormalizationAttrs", {"epsilon": 1e-5}),
                 consts={1: s, 2: b}, outputs=[np_out(y)])


@case("LayerNormalization")
def _():
    x, s, b = rand(2, 3, 8), rand(8), rand(8)
    y = F.layer_norm(t(x), (8,), t(s), t(b), eps=1e-5)
    return build("LayerNormalization", [x], 1, attrs=("LayerNormalizationAttrs", {"axis": -1, "epsilon": 1e-5}),
                 consts={1: s, 2: b}, outputs=[np_out(y)])


@case("MaxPool")
def _():
    x = rand(1, 3, 11, 10)
    y = F.max_pool2d(t(x), 3, stride=2, padding=1)
    return build("MaxPool", [x], 1, attrs=("MaxPoolAttrs", {"kernel_size": [3, 3], "auto_pad": 1, "pads": [1, 1, 1, 1],
                                                            "strides": [2, 2]}), outputs=[np_out(y)])


@case("AveragePool")
def _():
    x = rand(2, 2, 9, 8)
    y = F.avg_pool2d(t(x), 3, stride=2, padding=1, count_include_pad=False)
    return build("AveragePool", [x], 1, attrs=("AveragePoolAttrs", {"kernel_size": [3, 3], "auto_pad": 1,
                                                                    "pads": [1, 1, 1, 1], "strides": [2, 2]}),
                 outputs=[np_out(y)])


@case("AveragePoolCountPad")
def _():
    x = rand(1, 2, 7, 7)
    y = F.avg_pool2d(t(x), 2, stride=2, padding=1, count_include_pad=True)
    return build("AveragePool", [x], 1, attrs=("AveragePoolAttrs", {"kernel_size": [2, 2], "auto_pad": 1,
                                                                    "pads": [1, 1, 1, 1], "strides": [2, 2],
                                                                    "count_include_pad": True}),
                 outputs=[np_out(y)])


@case("GlobalAveragePool")
def _():
    x = rand(2, 3, 5, 4)
    return build("GlobalAveragePool", [x], 1, outputs=[np_out(t(x).mean(dim=(2, 3), keepdim=True))])


# ---- recurrent layers -------------------------------------------------------------------------

def lstm_weights(lstm, suffix):
    def reorder(m):  # torch i,f,g,o -> ONNX i,o,f,c
        i, f, g, o = torch.chunk(m, 4, 0)
        return torch.cat([i, o, f, g], 0)
    w = reorder(getattr(lstm, "weight_ih_l0" + suffix))
    r = reorder(getattr(lstm, "weight_hh_l0" + suffix))
    b = torch.cat([reorder(getattr(lstm, "bias_ih_l0" + suffix)), reorder(getattr(lstm, "bias_hh_l0" + suffix))])
    return w, r, b


@case("LSTMBidirectional")
def _():
    steps, batch, inp, hid = 6, 3, 5, 4
    lstm = torch.nn.LSTM(inp, hid, bidirectional=True)
    x = rand(steps, batch, inp)
    h0, c0 = rand(2, batch, hid), rand(2, batch, hid)
    with torch.no_grad():
        y, (yh, yc) = lstm(t(x), (t(h0), t(c0)))
        parts = [lstm_weights(lstm, ""), lstm_weights(lstm, "_reverse")]
    w = torch.stack([p[0] for p in parts]).numpy()
    r = torch.stack([p[1] for p in parts]).numpy()
    b = torch.stack([p[2] for p in parts]).detach().numpy()
    y_onnx = y.reshape(steps, batch, 2, hid).permute(0, 2, 1, 3)
    return build("LSTM", [x, None, h0, c0], 3, attrs=("LSTMAttrs", {"direction": 2, "hidden_size": hid}),
                 consts={1: w.copy(), 2: r.copy(), 3: b.copy()},
                 outputs=[np_out(y_onnx), np_out(yh), np_out(yc)])


@case("GRU")
def _():
    steps, batch, inp, hid = 5, 2, 3, 4
    gru = torch.nn.GRU(inp, hid)
    x = rand(steps, batch, inp)

    def reorder(m):  # torch r,z,n -> ONNX z,r,h
        r_, z, n = torch.chunk(m, 3, 0)
        return torch.cat([z, r_, n], 0)
    with torch.no_grad():
        y, yh = gru(t(x))
        w = reorder(gru.weight_ih_l0)[None].numpy().copy()
        r = reorder(gru.weight_hh_l0)[None].numpy().copy()
        b = torch.cat([reorder(gru.bias_ih_l0), reorder(gru.bias_hh_l0)])[None].numpy().copy()
    return build("GRU", [x], 2, attrs=("GRUAttrs", {"hidden_size": hid, "linear_before_reset": True}),
                 consts={1: w, 2: r, 3: b}, outputs=[np_out(y[:, None]), np_out(yh)])


# ---- layout -------------------------------------------------------------------------------------

def i32(*v):
    return np.array(v, dtype=np.int32)


@case("Transpose")
def _():
    x = rand(2, 3, 4, 5)
    return build("Transpose", [x], 1, attrs=("TransposeAttrs", {"perm": [0, 2, 3, 1]}),
                 outputs=[np_out(t(x).permute(0, 2, 3, 1))])


@case("Reshape")
def _():
    x = rand(2, 3, 4)
    return build("Reshape", [x], 1, attrs=("ReshapeAttrs", {}), consts={1: i32(0, -1, 2)},
                 outputs=[np_out(t(x).reshape(2, 6, 2))])


@case("Flatten")
def _():
    x = rand(2, 3, 4)
    return build("Flatten", [x], 1, attrs=("FlattenAttrs", {"axis": 1}), outputs=[np_out(t(x).reshape(2, 12))])


@case("Concat")
def _():
    a, b = rand(2, 3, 4), rand(2, 1, 4)
    return build("Concat", [a, b], 1, attrs=("ConcatAttrs", {"axis": 1}), outputs=[np_out(torch.cat([t(a), t(b)], 1))])


@case("Split")
def _():
    x = rand(2, 7)
    parts = torch.split(t(x), [3, 4], 1)
    return build("Split", [x], 2, attrs=("SplitAttrs", {"axis": 1}), consts={1: i32(3, 4)},
                 outputs=[np_out(p) for p in parts])


@case("Slice")
def _():
    x = rand(5, 6, 7)
    y = torch.from_numpy(np.ascontiguousarray(x[1:4, ::-2, -3:]))  # torch has no negative steps
    return build("Slice", [x], 1, consts={1: i32(1, -1, -3), 2: i32(4, -100, 100), 3: i32(0, 1, 2), 4: i32(1, -2, 1)},
                 outputs=[np_out(y)])


@case("Squeeze")
def _():
    x = rand(1, 3, 1, 2)
    return build("Squeeze", [x], 1, consts={1: i32(2)}, outputs=[np_out(t(x).squeeze(2))])


@case("Unsqueeze")
def _():
    x = rand(3, 2)
    return build("Unsqueeze", [x], 1, consts={1: i32(0, -1)}, outputs=[np_out(t(x)[None, :, :, None])])


@case("Shape")
def _():
    x = rand(2, 3, 5)
    return build("Shape", [x], 1, attrs=("ShapeAttrs", {"start": 1}), outputs=[i32(3, 5)])


@case("Gather")
def _():
    x = rand(4, 5, 3)
    idx = i32(3, -1, 0, 2).reshape(2, 2)
    y = t(x)[:, torch.tensor([[3, 4], [0, 2]])]
    return build("Gather", [x], 1, attrs=("GatherAttrs", {"axis": 1}), consts={1: idx}, outputs=[np_out(y)])


@case("Cast")
def _():
    x = np.array([[-2.7, -0.5, 0.5, 3.9]], np.float32)
    return build("Cast", [x], 1, attrs=("CastAttrs", {"to": 0}), outputs=[np_out(t(x).to(torch.int32))])


@case("ConstantOfShape")
def _():
    return build("ConstantOfShape", [], 1, attrs=("ConstantOfShapeAttrs", {"value": ("float", 1.5)}),
                 consts={0: i32(2, 3)}, outputs=[np.full((2, 3), 1.5, np.float32)])


@case("Expand")
def _():
    x = rand(3, 1)
    return build("Expand", [x], 1, consts={1: i32(2, 3, 4)}, outputs=[np_out(t(x).expand(2, 3, 4))])


@case("Range")
def _():
    return build("Range", [], 1, consts={0: np.array(1.0, np.float32), 1: np.array(3.1, np.float32),
                                         2: np.array(0.5, np.float32)},
                 outputs=[np_out(torch.arange(1.0, 3.1, 0.5))])


@case("Identity")
def _():
    x = rand(2, 2)
    return build("Identity", [x], 1, outputs=[x])


@case("Pad")
def _():
    x = rand(1, 2, 3, 4)
    y = F.pad(t(x), (1, 2, 0, 1), value=-0.5)
    return build("Pad", [x], 1, attrs=("PadAttrs", {"mode": 0}),
                 consts={1: i32(0, 0, 0, 1, 0, 0, 1, 2), 2: np.array(-0.5, np.float32)}, outputs=[np_out(y)])


@case("PadReflect")
def _():
    x = rand(1, 2, 4, 5)
    y = F.pad(t(x), (2, 1, 1, 2), mode="reflect")
    return build("Pad", [x], 1, attrs=("PadAttrs", {"mode": 1}), consts={1: i32(0, 0, 1, 2, 0, 0, 2, 1)},
                 outputs=[np_out(y)])


def resize_case(mode, coord, size, align=None):
    x = rand(1, 2, 5, 7)
    kw = {"mode": "bilinear" if mode == 1 else "nearest"}
    if mode == 1:
        kw["align_corners"] = bool(align)
    y = F.interpolate(t(x), size=size, **kw)
    attrs = {"mode": mode, "coord_mode": coord, "nearest_mode": 0}
    return build("Resize", [x], 1, attrs=("ResizeAttrs", attrs),
                 consts={1: np.zeros(0, np.float32), 2: np.zeros(0, np.float32), 3: i32(1, 2, *size)},
                 outputs=[np_out(y)])


# PyTorch nearest = asymmetric coordinates rounded down; bilinear = half-pixel or align-corners.
CASES["ResizeNearest"] = lambda: resize_case(0, 1, (11, 15))
CASES["ResizeLinear"] = lambda: resize_case(1, 0, (9, 4))
CASES["ResizeLinearAlignCorners"] = lambda: resize_case(1, 2, (9, 13), align=True)


for _name, _fn in {"ReduceMean": torch.mean, "ReduceSum": torch.sum, "ReduceMax": torch.amax}.items():
    def _make(name=_name, fn=_fn):
        x = rand(3, 4, 5)
        return build(name, [x], 1, attrs=("ReduceMeanAttrs", {"axes": [0, -1], "keep_dims": True}),
                     outputs=[np_out(fn(t(x), dim=(0, 2), keepdim=True))])
    CASES[_name] = _make


@case("ArgMax")
def _():
    x = rand(3, 6, 4)
    return build("ArgMax", [x], 1, attrs=("ArgMaxAttrs", {"axis": 1}),
                 outputs=[torch.argmax(t(x), 1).numpy().astype(np.int32)])


@case("DepthToSpace")
def _():
    x = rand(1, 8, 2, 3)
    return build("DepthToSpace", [x], 1, attrs=("DepthToSpaceAttrs", {"mode": 1, "block_size": 2}),
                 outputs=[np_out(F.pixel_shuffle(t(x), 2))])


@case("MaxPoolTiled")
def _():
    x = rand(2, 3, 8, 10)
    x[0, 0, 0, 1] = np.nan  # a NaN in a window wins
    y = F.max_pool2d(t(x), 2, stride=2)
    return build("MaxPool", [x], 1, attrs=("MaxPoolAttrs", {"kernel_size": [2, 2], "auto_pad": 1, "pads": [0, 0, 0, 0],
                                                            "strides": [2, 2]}), outputs=[np_out(y)])


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "runtime", "tests", "exec", "golden")
    os.makedirs(out_dir, exist_ok=True)
    for name, make in CASES.items():
        with torch.no_grad():
            g = make()
        qmdl.save_model(os.path.join(out_dir, name + ".qmdl"), g, {"description": f"golden case {name}"})
    print(f"{len(CASES)} cases written to {out_dir}")


if __name__ == "__main__":
    main()
