// A real brimvale process in a temp base folder, and small client helpers.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { io, type ManagerOptions, type Socket, type SocketOptions } from "socket.io-client";

export const ADMIN_PASSWORD = "js-test-admin-pw";

export function binaryPath(): string {
  const p = process.env.BRIMVALE_BIN;
  if (!p) throw new Error("BRIMVALE_BIN is not set (use run.sh)");
  return p;
}

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.once("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const addr = srv.address();
      const port = typeof addr === "object" && addr ? addr.port : 0;
      srv.close(() => resolve(port));
    });
  });
}

export const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export class Brimvale {
  url = "";
  token = "";
  refreshToken = "";
  private proc?: ChildProcess;
  private dir = "";
  output = "";

  async start(): Promise<void> {
    this.dir = mkdtempSync(join(tmpdir(), "bv-js-"));
    const port = await freePort();
    writeFileSync(join(this.dir, "brimvale.ini"), `[setup]\napp_port = ${port}\n`);
    writeFileSync(join(this.dir, "config.json"), "[]");
    this.url = `http://127.0.0.1:${port}`;
    this.proc = spawn(binaryPath(), ["--base-dir", this.dir], {
      env: { ...process.env, BRIMVALE_ADMIN_PASSWORD: ADMIN_PASSWORD },
      stdio: ["ignore", "pipe", "pipe"],
    });
    this.proc.stdout!.on("data", (d) => (this.output += d));
    this.proc.stderr!.on("data", (d) => (this.output += d));
    const deadline = Date.now() + 15000;
    for (;;) {
      if (this.proc.exitCode !== null) throw new Error(`brimvale exited: ${this.output}`);
      try {
        const r = await fetch(`${this.url}/oauth`, {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ username: "admin", password: ADMIN_PASSWORD }),
        });
        if (r.status === 200) {
          const body = await r.json();
          this.token = body.access_token;
          this.refreshToken = body.refresh_token;
          return;
        }
        throw new Error(`sign-in answered ${r.status}`);
      } catch (e) {
        if (Date.now() > deadline) throw e;
        await sleep(50);
      }
    }
  }

  get pid(): number {
    return this.proc!.pid!;
  }

  // Resident memory of the server process.
  rssMB(): number {
    const m = readFileSync(`/proc/${this.pid}/status`, "utf8").match(/VmRSS:\s+(\d+) kB/);
    if (!m) throw new Error("no VmRSS");
    return Number(m[1]) / 1024;
  }

  async stop(): Promise<void> {
    const p = this.proc;
    if (p && p.exitCode === null) {
      const done = new Promise((r) => p.once("exit", r));
      p.kill("SIGTERM");
      await done;
    }
    if (this.dir) rmSync(this.dir, { recursive: true, force: true });
  }

  async get(path: string): Promise<{ status: number; body: any }> {
    const r = await fetch(this.url + path, { headers: { Authorization: `Bearer ${this.token}` } });
    const text = await r.text();
    let body: any = text;
    try {
      body = JSON.parse(text);
    } catch {}
    return { status: r.status, body };
  }

  async clients(): Promise<string[]> {
    const r = await this.get("/list-clients");
    if (r.status !== 200) throw new Error(`/list-clients answered ${r.status}`);
    return r.body;
  }

  // Waits until /list-clients satisfies pred (disconnects are noticed asynchronously).
  async clientsWhen(pred: (ids: string[]) => boolean, timeoutMs = 5000): Promise<string[]> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const ids = await this.clients();
      if (pred(ids) || Date.now() > deadline) return ids;
      await sleep(25);
    }
  }
}

export type ClientOptions = Partial<ManagerOptions & SocketOptions>;

const opened = new WeakMap<Socket, string>();

// The transport the connection was opened on (before any upgrade).
export function firstTransport(s: Socket): string | undefined {
  return opened.get(s);
}

// A server object connects with its access token; a bare URL (another
// server, or a test of refusals) with only what opts give.
export function connect(target: Brimvale | string, opts: ClientOptions = {}): Promise<Socket> {
  const url = typeof target === "string" ? target : target.url;
  const auth = typeof target === "string" ? {} : { auth: { token: target.token } };
  const s = io(url, { reconnection: false, forceNew: true, timeout: 10000, ...auth, ...opts });
  s.io.once("open", () => opened.set(s, s.io.engine.transport.name));
  return new Promise((resolve, reject) => {
    s.once("connect", () => resolve(s));
    s.once("connect_error", (e) => {
      s.close();
      reject(e);
    });
  });
}

export function once<T = any>(s: Socket, event: string, timeoutMs = 10000): Promise<T> {
  return new Promise((resolve, reject) => {
    const t = setTimeout(() => reject(new Error(`no "${event}" within ${timeoutMs} ms`)), timeoutMs);
    s.once(event, (arg: T) => {
      clearTimeout(t);
      resolve(arg);
    });
  });
}

// Resolves once the default transport has moved from polling to WebSocket.
export function upgraded(s: Socket, timeoutMs = 10000): Promise<void> {
  if (s.io.engine.transport.name === "websocket") return Promise.resolve();
  return new Promise((resolve, reject) => {
    const t = setTimeout(() => reject(new Error("no upgrade")), timeoutMs);
    s.io.engine.once("upgrade", () => {
      clearTimeout(t);
      resolve();
    });
  });
}
