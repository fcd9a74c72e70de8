// Reading a process's memory from /proc, and the trend of readings, for the memory benches.
import { readFileSync } from "node:fs";

// The process's smaps_rollup in MB (Rss, Pss, …).
export function rollup(pid) {
  const out = {};
  for (const line of readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").split("\n")) {
    const m = /^(\w+):\s+(\d+) kB/.exec(line);
    if (m) out[m[1]] = Number(m[2]) / 1024;
  }
  return out;
}

// Least-squares slope of y over x, for [x, y] points.
export function slope(points) {
  const n = points.length;
  const mx = points.reduce((s, [x]) => s + x, 0) / n;
  const my = points.reduce((s, [, y]) => s + y, 0) / n;
  const sxy = points.reduce((s, [x, y]) => s + (x - mx) * (y - my), 0);
  const sxx = points.reduce((s, [x]) => s + (x - mx) * (x - mx), 0);
  return sxx ? sxy / sxx : 0;
}
