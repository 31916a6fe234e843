#!/usr/bin/python3
"""Builds the two benchmark models with PyTorch and exports each as ONNX (for ONNX Runtime)
and as qmdl (for our runtime, through tools/qmdl), with the same weights:

  detector:   convolutional encoder-decoder, input [1, 1, 1024, 1024], output a probability map
  recognizer: conv stack + bidirectional LSTM, input [20, 1, 64, 800], output [100, 20, 97]
  lstm:       the shipped recogniser's bidirectional LSTM alone (256 inputs, 128 hidden units),
              input [400, 20, 256] (20 lines 800 pixels wide), output [400, 20, 256]

Usage: /usr/bin/python3 bench/runtime/make_models.py OUT_DIR
"""

import os
import sys

import numpy as np
import torch
import torch.nn as nn

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "qmdl"))
import qmdl  # noqa: E402

torch.manual_seed(1)


def conv_bn(cin, cout, stride=1):
    return nn.Sequential(nn.Conv2d(cin, cout, 3, stride, 1, bias=False), nn.BatchNorm2d(cout), nn.ReLU())


class Detector(nn.Module):
    def __init__(self):
        super().__init__()
        self.e1, self.e2, self.e3, self.e4 = conv_bn(1, 16, 2), conv_bn(16, 32, 2), conv_bn(32, 64, 2), conv_bn(64, 64)
        self.u3 = nn.ConvTranspose2d(64, 32, 2, 2)
        self.d3 = conv_bn(64, 32)
        self.u2 = nn.ConvTranspose2d(32, 16, 2, 2)
        self.d2 = conv_bn(32, 16)
        self.u1 = nn.ConvTranspose2d(16, 8, 2, 2)
        self.head = nn.Conv2d(8, 1, 1)

    def forward(self, x):
        a = self.e1(x)
        b = self.e2(a)
        c = self.e4(self.e3(b))
        y = self.d3(torch.cat([torch.relu(self.u3(c)), b], 1))
        y = self.d2(torch.cat([torch.relu(self.u2(y)), a], 1))
        return torch.sigmoid(self.head(torch.relu(self.u1(y))))


class Recognizer(nn.Module):
    def __init__(self):
        super().__init__()
        self.c1, self.c2, self.c3, self.c4 = conv_bn(1, 32), conv_bn(32, 64), conv_bn(64, 128), conv_bn(128, 128)
        self.pool = nn.MaxPool2d(2, 2)
        self.squash = nn.MaxPool2d((8, 1), (8, 1))
        self.lstm = nn.LSTM(128, 128, bidirectional=True)
        self.fc = nn.Linear(256, 97)

    def forward(self, x):
        x = self.pool(self.c1(x))            # 32 x 400
        x = self.pool(self.c2(x))            # 16 x 200
        x = self.pool(self.c3(x))            # 8 x 100
        x = self.squash(self.c4(x))          # 1 x 100
        x = x.squeeze(2).permute(2, 0, 1)    # [T, N, C]
        y, _ = self.lstm(x)
        return self.fc(y)


class Lstm(nn.Module):
    def __init__(self):
        super().__init__()
        self.lstm = nn.LSTM(256, 128, bidirectional=True)

    def forward(self, x):
        return self.lstm(x)[0]


class QmdlExporter:
    """Writes the modules above node by node; BatchNormalization stays a node of its own."""

    def __init__(self):
        self.g = qmdl.GraphBuilder()
        self.n = 0

    def tmp(self):
        self.n += 1
        return self.g.value(f"t{self.n}")

    def const(self, tensor):
        self.n += 1
        return self.g.constant(f"k{self.n}", tensor.detach().numpy().astype(np.float32)
                               if tensor.dtype.is_floating_point else tensor.numpy())

    def op(self, kind, inputs, attrs=None, n_out=1):
        outs = [self.tmp() for _ in range(n_out)]
        self.g.operator(kind, inputs, outs, attrs=attrs)
        return outs[0] if n_out == 1 else outs

    def conv(self, x, m):
        consts = [self.const(m.weight)] + ([self.const(m.bias)] if m.bias is not None else [])
        p = m.padding[0]
        return self.op("Conv", [x] + consts, ("ConvAttrs", {"auto_pad": 1, "pads": [p] * 4, "groups": m.groups,
                                                            "strides": list(m.stride), "dilations": list(m.dilation)}))

    def conv_bn(self, x, seq):
        conv, bn = seq[0], seq[1]
        y = self.conv(x, conv)
        y = self.op("BatchNormalization", [y, self.const(bn.weight), self.const(bn.bias), self.const(bn.running_mean),
                                           self.const(bn.running_var)], ("BatchNormalizationAttrs", {"epsilon": bn.eps}))
        return self.op("Relu", [y])

    def deconv(self, x, m):
        return self.op("ConvTranspose", [x, self.const(m.weight), self.const(m.bias)],
                       ("ConvTransposeAttrs", {"strides": list(m.stride), "pads": [0, 0, 0, 0]}))

    def maxpool(self, x, k, s):
        return self.op("MaxPool", [x], ("MaxPoolAttrs", {"kernel_size": list(k), "auto_pad": 1, "pads": [0, 0, 0, 0],
                                                         "strides": list(s)}))


def export_detector(m, path):
    e = QmdlExporter()
    x = e.g.value("image", [1, 1, 1024, 1024])
    a = e.conv_bn(x, m.e1)
    b = e.conv_bn(a, m.e2)
    c = e.conv_bn(e.conv_bn(b, m.e3), m.e4)
    y = e.conv_bn(e.op("Concat", [e.op("Relu", [e.deconv(c, m.u3)]), b], ("ConcatAttrs", {"axis": 1})), m.d3)
    y = e.conv_bn(e.op("Concat", [e.op("Relu", [e.deconv(y, m.u2)]), a], ("ConcatAttrs", {"axis": 1})), m.d2)
    out = e.op("Sigmoid", [e.conv(e.op("Relu", [e.deconv(y, m.u1)]), m.head)])
    e.g.inputs, e.g.outputs = [x], [out]
    qmdl.save_model(path, e.g, {"description": "benchmark detector"})


def reorder_gates(w):
    """PyTorch's gate order i, f, g, o to the operator's i, o, f, c."""
    i, f, g, o = torch.chunk(w, 4, 0)
    return torch.cat([i, o, f, g], 0)


def lstm_node(e, x, lstm):
    """The bidirectional LSTM as one node, its output [T, N, 2 * hidden] as PyTorch's."""
    w = torch.stack([reorder_gates(lstm.weight_ih_l0), reorder_gates(lstm.weight_ih_l0_reverse)])
    r = torch.stack([reorder_gates(lstm.weight_hh_l0), reorder_gates(lstm.weight_hh_l0_reverse)])
    bias = torch.stack([torch.cat([reorder_gates(lstm.bias_ih_l0), reorder_gates(lstm.bias_hh_l0)]),
                        torch.cat([reorder_gates(lstm.bias_ih_l0_reverse), reorder_gates(lstm.bias_hh_l0_reverse)])])
    seq = e.op("LSTM", [x, e.const(w), e.const(r), e.const(bias)],
               ("LSTMAttrs", {"direction": 2, "hidden_size": lstm.hidden_size}), n_out=3)[0]
    seq = e.op("Transpose", [seq], ("TransposeAttrs", {"perm": [0, 2, 1, 3]}))
    return e.op("Reshape", [seq, e.const(torch.tensor([0, 0, -1], dtype=torch.int32))], ("ReshapeAttrs", {}))


def export_recognizer(m, path):
    e = QmdlExporter()
    x = e.g.value("lines", ["batch", 1, 64, "width"])
    y = e.maxpool(e.conv_bn(x, m.c1), (2, 2), (2, 2))
    y = e.maxpool(e.conv_bn(y, m.c2), (2, 2), (2, 2))
    y = e.maxpool(e.conv_bn(y, m.c3), (2, 2), (2, 2))
    y = e.maxpool(e.conv_bn(y, m.c4), (8, 1), (8, 1))
    y = e.op("Squeeze", [y, e.const(torch.tensor([2], dtype=torch.int32))])
    y = e.op("Transpose", [y], ("TransposeAttrs", {"perm": [2, 0, 1]}))

    seq = lstm_node(e, y, m.lstm)
    logits = e.op("Add", [e.op("MatMul", [seq, e.const(m.fc.weight.T.contiguous())]), e.const(m.fc.bias)])
    e.g.inputs, e.g.outputs = [x], [logits]
    qmdl.save_model(path, e.g, {"description": "benchmark recognizer"})


def export_lstm(m, path):
    e = QmdlExporter()
    x = e.g.value("sequence", ["steps", "batch", 256])
    e.g.inputs, e.g.outputs = [x], [lstm_node(e, x, m.lstm)]
    qmdl.save_model(path, e.g, {"description": "benchmark LSTM"})


def lstm_alone():
    """Its own seed, so that the other models keep the weights and inputs they always had."""
    with torch.random.fork_rng():
        torch.manual_seed(2)
        return Lstm()


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "models")
    os.makedirs(out, exist_ok=True)
    for name, model, shape, export in (("detector", Detector(), (1, 1, 1024, 1024), export_detector),
                                       ("recognizer", Recognizer(), (20, 1, 64, 800), export_recognizer),
                                       ("lstm", lstm_alone(), (400, 20, 256), export_lstm)):
        model.eval()
        for mod in model.modules():  # non-trivial statistics so folding is exercised
            if isinstance(mod, nn.BatchNorm2d):
                mod.running_mean.uniform_(-0.2, 0.2)
                mod.running_var.uniform_(0.5, 1.5)
        x = torch.rand(*shape) - 0.5
        with torch.no_grad():
            export(model, os.path.join(out, name + ".qmdl"))
            torch.onnx.export(model, x, os.path.join(out, name + ".onnx"), input_names=["input"],
                              output_names=["output"], opset_version=13)
            torch.save(model, os.path.join(out, name + ".pt"))
            np.save(os.path.join(out, name + "_input.npy"), x.numpy())
            np.save(os.path.join(out, name + "_output.npy"), model(x).numpy())
            x.numpy().astype(np.float32).tofile(os.path.join(out, name + "_input.f32"))
            model(x).numpy().astype(np.float32).tofile(os.path.join(out, name + "_output.f32"))
    print("models written to", out)


if __name__ == "__main__":
    main()
