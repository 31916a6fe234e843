// Times a benchmark model on ONNX Runtime (onnxruntime-node): one JSON line like runtime_bench's.
// Usage: node ort_bench.js MODEL.onnx INPUT.f32 N,C,H,W EXPECTED.f32 THREADS ITERATIONS
const fs = require('fs');
const ort = require('onnxruntime-node');

async function main() {
  const [model, input, dims, expected, threads, iterations] = process.argv.slice(2);
  const session = await ort.InferenceSession.create(model, {
    intraOpNumThreads: Number(threads), interOpNumThreads: 1, executionMode: 'sequential',
    graphOptimizationLevel: 'all',
  });
  const read = (p) => { const b = fs.readFileSync(p); return new Float32Array(b.buffer, b.byteOffset, b.length / 4); };
  const x = new ort.Tensor('float32', read(input), dims.split(',').map(Number));
  const want = read(expected);
  const feeds = { [session.inputNames[0]]: x };
  const first = await session.run(feeds);
  const got = first[session.outputNames[0]].data;
  let diff = 0;
  for (let i = 0; i < want.length; ++i) diff = Math.max(diff, Math.abs(got[i] - want[i]));
  const times = [];
  for (let i = 0; i < Number(iterations); ++i) {
    const start = process.hrtime.bigint();
    await session.run(feeds);
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  times.sort((a, b) => a - b);
  console.log(JSON.stringify({ engine: 'onnxruntime', model, threads: Number(threads),
    median_ms: +times[times.length >> 1].toFixed(2), min_ms: +times[0].toFixed(2), max_abs_diff: diff,
    peak_rss_mb: +(process.resourceUsage().maxRSS / 1024).toFixed(1) }));
}
main().catch((e) => { console.error(e); process.exit(1); });
