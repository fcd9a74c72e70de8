// The threads of running processes as /proc shows them, for the benchmarks' CPU figures.
import { readFileSync, readdirSync } from "node:fs";

const TICK = 100; // USER_HZ on Linux

// [{ pid, tid, name, seconds }] for every thread of `pids`, seconds being its user and system
// time so far; a process or thread that ended meanwhile is left out.
export function threadsOf(pids) {
  const out = [];
  for (const pid of pids) {
    let tids;
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tids) {
      let stat;
      try {
        stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, "utf8");
      } catch {
        continue;
      }
      const close = stat.lastIndexOf(")");
      const fields = stat.slice(close + 2).split(" ");
      out.push({ pid, tid, name: stat.slice(stat.indexOf("(") + 1, close),
        seconds: (Number(fields[11]) + Number(fields[12])) / TICK });
    }
  }
  return out;
}
