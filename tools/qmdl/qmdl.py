"""Writer of qmdl model files: build a graph of value, constant and operator nodes with
explicit operator settings, then save it.

    from qmdl import GraphBuilder, save_model
    g = GraphBuilder()
    x = g.value("x", [1, 1, "h", "w"])
    w = g.constant("w", weights)                    # numpy float32/int32/int8/uint8
    y = g.value("y")
    g.operator("Conv", [x, w], [y], attrs=("ConvAttrs", {"auto_pad": 1, "pads": [1, 1, 1, 1]}))
    g.inputs, g.outputs = [x], [y]
    save_model("model.qmdl", g, metadata={"description": "..."})

Node handles are node indices (the file's numbering); the runtime's id of index i is i + 1.
Attributes are given exactly as stored: a field left out reads as the schema default, which
is not always the ONNX default (Gemm alpha/beta 0.0, Conv auto_pad 0 = same padding).
See README.md.
"""

import importlib
import os
import struct
import sys

import flatbuffers
import numpy as np

_HERE = os.path.dirname(os.path.abspath(__file__))
_SCHEMA = os.path.join(_HERE, "..", "..", "model_format", "schema", "model.fbs")
_GENERATED = os.path.join(_HERE, ".generated")


def _generate_schema_module():
    """Compiles the schema's Python module with flatc when it is missing or older than the
    schema, so the writer can never drift from what the reader verifies."""
    import subprocess
    stamp = os.path.join(_GENERATED, "veilmark", "model", "fb", "Model.py")
    if os.path.exists(stamp) and os.path.getmtime(stamp) >= os.path.getmtime(_SCHEMA):
        return
    import shutil
    import tempfile
    os.makedirs(_HERE, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix=".generated-", dir=_HERE)
    try:
        subprocess.run(["flatc", "--python", "-o", tmp, _SCHEMA], check=True)
        shutil.rmtree(_GENERATED, ignore_errors=True)
        os.replace(tmp, _GENERATED)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


_generate_schema_module()
sys.path.insert(0, _GENERATED)

from veilmark.model.fb import (ConstantData, ConstantDataType, ConstantNode, DataType, Dim,  # noqa: E402
                               FloatData, Graph, Int8Data, Int32Data, Model, ModelMetadata,
                               Node, NodeKind, OperatorAttrs, OperatorNode, Scalar, UInt8Data,
                               ValueNode)

# Stored operator codes: the position in this list is the code.
OPERATOR_TYPES = [
    "Add", "ArgMin", "ArgMax", "AveragePool", "BatchNormalization", "Cast", "Clip", "Concat",
    "ConstantOfShape", "Conv", "ConvTranspose", "Cos", "CumSum", "Div", "Equal", "Erf", "Expand",
    "Flatten", "Gather", "Gemm", "GlobalAveragePool", "Greater", "GRU", "Identity", "LeakyRelu",
    "Less", "LessOrEqual", "Log", "LogSoftmax", "LSTM", "MatMul", "MaxPool", "Mod", "Mul", "Pad",
    "Pow", "Range", "ReduceMean", "ReduceL2", "Relu", "Reshape", "Resize", "Shape", "Sigmoid",
    "Sin", "Slice", "Split", "Sqrt", "Squeeze", "Softmax", "Sub", "Tanh", "Transpose",
    "Unsqueeze", "Where", "ReduceProd", "ReduceSum", "ReduceMin", "ReduceMax", "NonZero",
    "ScatterElements", "Tile", "Not", "Abs", "Max", "Mean", "Min", "Sum", "OneHot", "Round",
    "Floor", "Ceil", "Reciprocal", "TopK", "Neg", "Exp", "GreaterOrEqual", "Size", "Tan", "Acos",
    "Asin", "Atan", "InstanceNormalization", "HardSigmoid", "HardSwish", "And", "Or", "Xor",
    "Trilu", "ScatterND", "NonMaxSuppression", "Sign", "GatherElements", "LayerNormalization",
    "ReduceSumSquare", "RandomUniform", "Elu", "RandomUniformLike", "RandomNormal",
    "RandomNormalLike", "Softplus", "GatherND", "Gelu", "Einsum", "If", "DequantizeLinear",
    "QuantizeLinear", "DynamicQuantizeLinear", "MatMulInteger", "DepthToSpace", "ConvInteger",
    "CastLike", "Dropout", "EyeLike", "IsNaN", "IsInf",
]
assert len(OPERATOR_TYPES) == 116

DTYPES = {"int32": DataType.DataType.Int32, "float": DataType.DataType.Float,
          "int8": DataType.DataType.Int8, "uint8": DataType.DataType.UInt8}

# Signed list fields; every other list field is stored as unsigned 32-bit.
_SIGNED_LISTS = {"axes"}
# Constants at least this large go to the file's tensor-data segment.
EXTERNAL_MIN_BYTES = 1024
_HEADER_SIZE = 32
_SEGMENT_ALIGN = 64


def _camel(name):
    return "".join(part[:1].upper() + part[1:] for part in name.split("_"))


class GraphBuilder:
    """Nodes in file order. Every add returns the node's index."""

    def __init__(self):
        self.nodes = []
        self.inputs = []
        self.outputs = []
        self.captures = []

    def value(self, name=None, shape=None, dtype="float"):
        """shape: list of ints (fixed) and strings (symbolic); None leaves it unknown."""
        self.nodes.append(("value", name, shape, dtype))
        return len(self.nodes) - 1

    def constant(self, name, array):
        array = np.array(array, order="C")  # ascontiguousarray would turn a scalar into [1]
        if array.dtype == np.float64:
            array = array.astype(np.float32)
        if array.dtype == np.int64:
            array = array.astype(np.int32)
        if array.dtype not in (np.float32, np.int32, np.int8, np.uint8):
            raise ValueError(f"constant {name!r}: unsupported element type {array.dtype}")
        self.nodes.append(("constant", name, array))
        return len(self.nodes) - 1

    def operator(self, op_type, inputs, outputs, attrs=None, name=None):
        """inputs/outputs: node indices, None for an empty place.
        attrs: (table name, {field: value}) e.g. ("ConvAttrs", {"groups": 1}); a GraphBuilder
        value is a subgraph (If branches); ConstantOfShape's value is ("int"|"float", number)."""
        if op_type not in OPERATOR_TYPES:
            raise ValueError(f"unknown operator type {op_type!r}")
        self.nodes.append(("operator", name, OPERATOR_TYPES.index(op_type), list(inputs), list(outputs), attrs))
        return len(self.nodes) - 1


class _Writer:
    def __init__(self):
        self.b = flatbuffers.Builder(1 << 20)
        self.tensor_data = bytearray()

    def uint_vector(self, values, signed=False):
        arr = np.asarray(values, dtype=np.int32 if signed else np.uint32)
        return self.b.CreateNumpyVector(arr)

    def attrs(self, table, fields):
        mod = importlib.import_module(f"veilmark.model.fb.{table}")
        prepared = {}
        for key, val in fields.items():
            if isinstance(val, GraphBuilder):
                prepared[key] = self.graph(val)
            elif isinstance(val, (list, tuple)) and key != "value":
                prepared[key] = self.uint_vector(val, key in _SIGNED_LISTS)
            elif isinstance(val, str) and key == "equation":
                prepared[key] = self.b.CreateString(val)
            elif key == "value" and table == "ConstantOfShapeAttrs":
                kind, number = val
                smod = importlib.import_module("veilmark.model.fb." + ("IntScalar" if kind == "int" else "FloatScalar"))
                prefix = "IntScalar" if kind == "int" else "FloatScalar"
                getattr(smod, prefix + "Start")(self.b)
                getattr(smod, prefix + "AddValue")(self.b, int(number) if kind == "int" else float(number))
                prepared["value"] = getattr(smod, prefix + "End")(self.b)
                prepared["value_type"] = Scalar.Scalar.IntScalar if kind == "int" else Scalar.Scalar.FloatScalar
            else:
                prepared[key] = val
        getattr(mod, table + "Start")(self.b)
        for key, val in prepared.items():
            adder = getattr(mod, table + "Add" + _camel(key), None)
            if adder is None:
                raise ValueError(f"{table} has no field {key!r}")
            adder(self.b, val)
        return getattr(OperatorAttrs.OperatorAttrs, table), getattr(mod, table + "End")(self.b)

    def constant(self, array):
        shape = self.uint_vector(array.shape)
        kinds = {np.dtype(np.float32): (FloatData, "FloatData", ConstantData.ConstantData.FloatData, ConstantDataType.ConstantDataType.Float),
                 np.dtype(np.int32): (Int32Data, "Int32Data", ConstantData.ConstantData.Int32Data, ConstantDataType.ConstantDataType.Int32),
                 np.dtype(np.int8): (Int8Data, "Int8Data", ConstantData.ConstantData.Int8Data, ConstantDataType.ConstantDataType.Int8),
                 np.dtype(np.uint8): (UInt8Data, "UInt8Data", ConstantData.ConstantData.UInt8Data, ConstantDataType.ConstantDataType.UInt8)}
        mod, prefix, tag, dtype = kinds[array.dtype]
        raw = array.astype(array.dtype.newbyteorder("<"), copy=False).tobytes()
        if len(raw) >= EXTERNAL_MIN_BYTES:
            while len(self.tensor_data) % _SEGMENT_ALIGN:
                self.tensor_data.append(0)
            offset = len(self.tensor_data)
            self.tensor_data += raw
            ConstantNode.ConstantNodeStart(self.b)
            ConstantNode.ConstantNodeAddShape(self.b, shape)
            ConstantNode.ConstantNodeAddDtype(self.b, dtype)
            ConstantNode.ConstantNodeAddDataOffset(self.b, offset)
            return ConstantNode.ConstantNodeEnd(self.b)
        data = self.b.CreateNumpyVector(array.reshape(-1))
        getattr(mod, prefix + "Start")(self.b)
        getattr(mod, prefix + "AddData")(self.b, data)
        payload = getattr(mod, prefix + "End")(self.b)
        ConstantNode.ConstantNodeStart(self.b)
        ConstantNode.ConstantNodeAddShape(self.b, shape)
        ConstantNode.ConstantNodeAddDataType(self.b, tag)
        ConstantNode.ConstantNodeAddData(self.b, payload)
        return ConstantNode.ConstantNodeEnd(self.b)

    def value(self, shape, dtype):
        dims = None
        if shape is not None:
            offs = []
            for d in shape:
                if isinstance(d, str):
                    n = self.b.CreateString(d)
                    Dim.DimStart(self.b)
                    Dim.DimAddName(self.b, n)
                else:
                    Dim.DimStart(self.b)
                    Dim.DimAddValue(self.b, int(d))
                offs.append(Dim.DimEnd(self.b))
            ValueNode.ValueNodeStartShapeVector(self.b, len(offs))
            for o in reversed(offs):
                self.b.PrependUOffsetTRelative(o)
            dims = self.b.EndVector()
        ValueNode.ValueNodeStart(self.b)
        if dims is not None:
            ValueNode.ValueNodeAddShape(self.b, dims)
        if dtype is not None:
            ValueNode.ValueNodeAddDtype(self.b, DTYPES[dtype])
        return ValueNode.ValueNodeEnd(self.b)

    def operator(self, code, inputs, outputs, attrs):
        tag = None
        if attrs is not None:
            tag, table = self.attrs(*attrs)
        ins = self.uint_vector([-1 if i is None else i for i in inputs], signed=True)
        outs = self.uint_vector([-1 if o is None else o for o in outputs], signed=True)
        OperatorNode.OperatorNodeStart(self.b)
        OperatorNode.OperatorNodeAddType_(self.b, code)
        if tag is not None:
            OperatorNode.OperatorNodeAddAttrsType(self.b, tag)
            OperatorNode.OperatorNodeAddAttrs(self.b, table)
        OperatorNode.OperatorNodeAddInputs(self.b, ins)
        OperatorNode.OperatorNodeAddOutputs(self.b, outs)
        return OperatorNode.OperatorNodeEnd(self.b)

    def graph(self, g):
        node_offs = []
        for node in g.nodes:
            kind, name = node[0], node[1]
            if kind == "value":
                body, tag = self.value(node[2], node[3]), NodeKind.NodeKind.ValueNode
            elif kind == "constant":
                body, tag = self.constant(node[2]), NodeKind.NodeKind.ConstantNode
            else:
                body, tag = self.operator(node[2], node[3], node[4], node[5]), NodeKind.NodeKind.OperatorNode
            name_off = self.b.CreateString(name) if name is not None else None
            Node.NodeStart(self.b)
            if name_off is not None:
                Node.NodeAddName(self.b, name_off)
            Node.NodeAddDataType(self.b, tag)
            Node.NodeAddData(self.b, body)
            node_offs.append(Node.NodeEnd(self.b))
        Graph.GraphStartNodesVector(self.b, len(node_offs))
        for o in reversed(node_offs):
            self.b.PrependUOffsetTRelative(o)
        nodes = self.b.EndVector()
        ins, outs, caps = (self.uint_vector(v) for v in (g.inputs, g.outputs, g.captures))
        Graph.GraphStart(self.b)
        Graph.GraphAddNodes(self.b, nodes)
        Graph.GraphAddInputs(self.b, ins)
        Graph.GraphAddOutputs(self.b, outs)
        Graph.GraphAddCaptures(self.b, caps)
        return Graph.GraphEnd(self.b)


def model_bytes(graph, metadata=None):
    """The whole file: 32-byte header, model segment, tensor-data segment."""
    w = _Writer()
    g = w.graph(graph)
    meta = None
    if metadata:
        strings = {k: w.b.CreateString(v) for k, v in metadata.items()}
        ModelMetadata.ModelMetadataStart(w.b)
        for k, off in strings.items():
            getattr(ModelMetadata, "ModelMetadataAdd" + _camel(k))(w.b, off)
        meta = ModelMetadata.ModelMetadataEnd(w.b)
    Model.ModelStart(w.b)
    Model.ModelAddSchemaVersion(w.b, 1)
    Model.ModelAddGraph(w.b, g)
    if meta is not None:
        Model.ModelAddMetadata(w.b, meta)
    w.b.Finish(Model.ModelEnd(w.b))
    segment = bytes(w.b.Output())
    model_offset = _HEADER_SIZE
    tensor_offset = model_offset + len(segment)
    tensor_offset = (tensor_offset + _SEGMENT_ALIGN - 1) // _SEGMENT_ALIGN * _SEGMENT_ALIGN
    header = b"QMDL" + struct.pack("<IQQQ", 2, model_offset, len(segment), tensor_offset)
    padding = bytes(tensor_offset - model_offset - len(segment))
    return header + segment + padding + bytes(w.tensor_data)


def save_model(path, graph, metadata=None):
    data = model_bytes(graph, metadata)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)
