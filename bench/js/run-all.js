'use strict';
// Runs every JavaScript benchmark, one process each (so one run's threads and sockets cannot skew
// the next), and prints a summary table of the comparisons.
//   node bench/js/run-all.js
const { fork } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');

const BENCHMARKS = ['throughput.js', 'messages.js', 'datagrams.js', 'sessions.js', 'w3c.js'];
// A benchmark that has not finished by then is reported as failed (each should take under ~20 s).
const LIMIT_MS = 60_000;

function run(file) {
  return new Promise((resolve) => {
    const records = [];
    const child = fork(path.join(__dirname, file), [], { stdio: 'inherit' });
    const timer = setTimeout(() => child.kill('SIGKILL'), LIMIT_MS);
    child.on('message', (record) => records.push(record));
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ file, ok: code === 0, code, signal, records });
    });
  });
}

async function main() {
  console.log(`node ${process.version}, ${os.cpus().length} CPUs (${os.cpus()[0].model}), ${os.platform()} ${os.release()}`);
  const results = [];
  for (const file of BENCHMARKS) {
    console.log(`--- ${file}`);
    const started = Date.now();
    const result = await run(file);
    console.log(`    (${((Date.now() - started) / 1000).toFixed(1)} s)`);
    results.push(result);
  }
  console.log('\nsummary (ratio = webtransport / baseline; higher is better)');
  const rows = results.flatMap((r) => (r.ok
    ? r.records.map((x) => [x.name, `${x.ours.toFixed(0)} ${x.unit}`, `${x.baselineName} ${x.baseline.toFixed(0)} ${x.unit}`, x.ratio.toFixed(2)])
    : [[r.file, `failed (${r.signal || `exit ${r.code}`})`, '', '']]));
  const widths = [0, 1, 2].map((i) => Math.max(...rows.map((row) => row[i].length)));
  for (const row of rows) {
    console.log(`  ${row[0].padEnd(widths[0])}  ${row[1].padStart(widths[1])}  ${row[2].padStart(widths[2])}  ${row[3]}`);
  }
  process.exitCode = results.every((r) => r.ok) ? 0 : 1;
}

main();
