"use strict";
// CPU time from /proc: of whole process trees (a process and all its
// descendants, sampled while they run so that short-lived children count),
// and of the whole machine. Figures are in % of one core.

const fs = require("node:fs");

const TICKS = 100; // USER_HZ on Linux

function readStat(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
    return { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) };
  } catch {
    return null;
  }
}

function allProcesses() {
  const table = new Map();
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    const stat = readStat(name);
    if (stat) table.set(Number(name), stat);
  }
  return table;
}

function descendants(table, roots) {
  const children = new Map();
  for (const [pid, { ppid }] of table) {
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(pid);
  }
  const out = new Set();
  const stack = roots.filter((pid) => table.has(pid));
  while (stack.length) {
    const pid = stack.pop();
    if (out.has(pid)) continue;
    out.add(pid);
    for (const child of children.get(pid) || []) stack.push(child);
  }
  return out;
}

function machineBusyTicks() {
  const line = fs.readFileSync("/proc/stat", "utf8").split("\n")[0];
  const v = line.trim().split(/\s+/).slice(1).map(Number);
  const idle = v[3] + (v[4] || 0);
  const total = v.slice(0, 8).reduce((a, b) => a + b, 0);
  return { busy: total - idle, total };
}

// Samples named trees every `intervalMs` between start() and stop().
// `trees` maps a name to a function giving the root pids now; the tree
// named `all` holds everything of ours, the rest of the machine is `other`.
class CpuMeter {
  constructor(trees, intervalMs = 500) {
    this.trees = trees;
    this.intervalMs = intervalMs;
  }

  sample() {
    const table = allProcesses();
    for (const [name, roots] of Object.entries(this.trees)) {
      const seen = this.seen[name];
      for (const pid of descendants(table, roots())) {
        const ticks = table.get(pid).ticks;
        if (!seen.has(pid)) seen.set(pid, { first: this.started ? 0 : ticks, last: ticks });
        else seen.get(pid).last = ticks;
      }
    }
  }

  start() {
    this.seen = Object.fromEntries(Object.keys(this.trees).map((name) => [name, new Map()]));
    this.started = false;
    this.sample();
    this.started = true;
    this.machine = machineBusyTicks();
    this.t0 = Date.now();
    this.timer = setInterval(() => this.sample(), this.intervalMs);
  }

  // % of one core per tree, the machine's total and what is outside all trees.
  stop() {
    clearInterval(this.timer);
    this.sample();
    const seconds = (Date.now() - this.t0) / 1000;
    const machine = machineBusyTicks();
    const pct = (ticks) => (100 * ticks) / TICKS / seconds;
    const result = {};
    const ticks = {};
    for (const [name, seen] of Object.entries(this.seen)) {
      ticks[name] = 0;
      for (const { first, last } of seen.values()) ticks[name] += last - first;
      result[name] = round(pct(ticks[name]));
    }
    const busy = machine.busy - this.machine.busy;
    result.machine = round(pct(busy));
    result.other = round(Math.max(0, pct(busy - ticks.all)));
    return result;
  }
}

// % of one core the machine spends outside the tree of `ourRoots()` over `ms`.
async function otherLoad(ourRoots, ms) {
  const meter = new CpuMeter({ all: ourRoots }, 250);
  meter.start();
  await new Promise((resolve) => setTimeout(resolve, ms));
  return meter.stop().other;
}

const round = (v, digits = 1) => Math.round(v * 10 ** digits) / 10 ** digits;

module.exports = { CpuMeter, otherLoad, round };
