// Broadcast latency with N WebSocket clients (the official socket.io-client):
// brimvale against the official Node.js socket.io server, same clients, same
// message, one run. One client emits a forum "new_message" (brimvale stores
// it, then relays it); the time is from that emit to the moment the last of
// the N clients has the broadcast.
import { spawn, type ChildProcess } from "node:child_process";
import { readFileSync } from "node:fs";
import { performance } from "node:perf_hooks";
import type { Socket } from "socket.io-client";
import { Brimvale, binaryPath, connect, freePort, sleep } from "../../tests/js/support.ts";

const counts = (process.argv[2] ?? "100,1000").split(",").map(Number);
const rounds = Number(process.env.BENCH_ROUNDS ?? 30);
const warmup = 3;

function rssMB(pid: number): number {
  const m = readFileSync(`/proc/${pid}/status`, "utf8").match(/VmRSS:\s+(\d+) kB/);
  return m ? Number(m[1]) / 1024 : NaN;
}

async function connectMany(target: Brimvale | string, n: number): Promise<Socket[]> {
  const out: Socket[] = [];
  while (out.length < n) {
    const batch = Math.min(50, n - out.length);
    out.push(...(await Promise.all(Array.from({ length: batch }, () => connect(target, { transports: ["websocket"] })))));
  }
  return out;
}

// Times to the first and to the last receipt.
function round(sockets: Socket[], seq: number): Promise<[number, number]> {
  return new Promise((resolve, reject) => {
    let left = sockets.length;
    let first = 0;
    const timer = setTimeout(() => reject(new Error(`round ${seq}: ${left} clients still waiting`)), 20000);
    for (const s of sockets)
      s.once("forum", () => {
        if (left === sockets.length) first = performance.now() - t0;
        if (--left === 0) {
          clearTimeout(timer);
          resolve([first, performance.now() - t0]);
        }
      });
    const t0 = performance.now();
    sockets[0].emit("new_message", { channel: "forum", seq, content: "x".repeat(200) });
  });
}

function stats(xs: number[]) {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p: number) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { median: q(0.5), p90: q(0.9), max: s[s.length - 1] };
}

// Both servers get their N clients at once and the rounds alternate between
// them, so background load on the machine hits both alike.
async function measure(targets: { target: Brimvale | string; pid: number }[], n: number) {
  const sets: Socket[][] = [];
  try {
    for (const t of targets) sets.push(await connectMany(t.target, n));
    await sleep(200);
    const firsts: number[][] = targets.map(() => []);
    const lasts: number[][] = targets.map(() => []);
    for (let i = 0; i < warmup + rounds; i++) {
      for (let k = 0; k < targets.length; k++) {
        const [first, last] = await round(sets[k], i);
        if (i >= warmup) firsts[k].push(first), lasts[k].push(last);
        await sleep(10);
      }
    }
    return targets.map((t, k) => ({ ...stats(lasts[k]), first: stats(firsts[k]).median, rss: rssMB(t.pid) }));
  } finally {
    for (const set of sets) for (const s of set) s.close();
    await sleep(500);
  }
}

async function startNode(): Promise<{ url: string; proc: ChildProcess }> {
  const port = await freePort();
  const proc = spawn(process.execPath, ["--import", "tsx", new URL("./node_server.mts", import.meta.url).pathname, String(port)], {
    stdio: ["ignore", "pipe", "inherit"],
    cwd: new URL("../../tests/js/", import.meta.url).pathname,
  });
  await new Promise<void>((resolve, reject) => {
    proc.stdout!.on("data", (d) => String(d).includes("ready") && resolve());
    proc.once("exit", (c) => reject(new Error(`node server exited ${c}`)));
  });
  return { url: `http://127.0.0.1:${port}`, proc };
}

const ours = new Brimvale();
await ours.start();
const node = await startNode();
const oursPid = (ours as any).proc.pid as number;
const fmt = (x: number) => x.toFixed(2).padStart(8);
console.log(`brimvale: ${binaryPath()}  rounds: ${rounds} (+${warmup} warm-up)  idle RSS: ${rssMB(oursPid).toFixed(1)} MB`);
console.log("clients  server      first ms   median ms   p90 ms   max ms   server RSS MB");
let failed = false;
try {
  for (const n of counts) {
    const [a, b] = await measure([{ target: ours, pid: oursPid }, { target: node.url, pid: node.proc.pid! }], n);
    console.log(`${String(n).padStart(7)}  brimvale   ${fmt(a.first)}   ${fmt(a.median)} ${fmt(a.p90)} ${fmt(a.max)} ${fmt(a.rss)}`);
    console.log(`${String(n).padStart(7)}  socket.io  ${fmt(b.first)}   ${fmt(b.median)} ${fmt(b.p90)} ${fmt(b.max)} ${fmt(b.rss)}`);
    const latencyOk = a.median <= b.median;
    const rssOk = n < 1000 || a.rss < 100;
    console.log(`         goal: median ≤ socket.io ${latencyOk ? "met" : "MISSED"}` + (n >= 1000 ? `; RSS < 100 MB ${rssOk ? "met" : "MISSED"}` : ""));
    failed ||= !latencyOk || !rssOk;
  }
} finally {
  node.proc.kill();
  await ours.stop();
}
process.exitCode = failed ? 1 : 0;
