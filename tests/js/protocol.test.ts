// Engine.IO / Socket.IO at the wire: what a broken or hostile client gets,
// and that it never costs the other clients anything.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import WebSocket from "ws";
import { Brimvale, connect, once, sleep } from "./support.ts";

const server = new Brimvale();
before(() => server.start());
after(() => server.stop());

const RS = "\x1e";
// The Socket.IO CONNECT packet with the access token.
const join = () => `40${JSON.stringify({ token: server.token })}`;
const forum = (content: string) => ({ channel: "forum", content });
const relayed = (content: string) =>
  `42["forum",{"data":{"channel":"forum","content":"${content}","user_id":"admin","user_name":"Administrator"}}]`;
const eio = (query: string) => `${server.url}/socket.io/?EIO=4&transport=polling${query}`;

async function handshake(): Promise<{ sid: string; open: any }> {
  const r = await fetch(eio(""));
  assert.equal(r.status, 200);
  assert.match(r.headers.get("content-type") ?? "", /^text\/plain/);
  const text = await r.text();
  assert.equal(text[0], "0");
  const open = JSON.parse(text.slice(1));
  return { sid: open.sid, open };
}

async function post(sid: string, body: string): Promise<{ status: number; text: string }> {
  const r = await fetch(eio(`&sid=${sid}`), { method: "POST", body });
  return { status: r.status, text: await r.text() };
}

async function poll(sid: string): Promise<{ status: number; text: string }> {
  const r = await fetch(eio(`&sid=${sid}`));
  return { status: r.status, text: await r.text() };
}

type WsClient = { ws: WebSocket; frames: string[]; next: () => Promise<string>; closeCode: Promise<number> };

function wsOpen(query: string): Promise<WsClient> {
  const ws = new WebSocket(`${server.url.replace("http", "ws")}/socket.io/?EIO=4&transport=websocket${query}`);
  // The code of the server's Close frame (1005 when it sent none, 1006 when the connection just dropped).
  const closeCode = new Promise<number>((r) => ws.once("close", (code) => r(code)));
  const frames: string[] = [];
  const waiters: ((f: string) => void)[] = [];
  ws.on("message", (d, isBinary) => {
    const f = isBinary ? "<binary>" : d.toString();
    const w = waiters.shift();
    if (w) w(f);
    else frames.push(f);
  });
  ws.on("error", () => {});
  const next = () =>
    frames.length ? Promise.resolve(frames.shift()!) : new Promise<string>((r) => waiters.push(r));
  return new Promise((resolve, reject) => {
    ws.once("open", () => resolve({ ws, frames, next, closeCode }));
    ws.once("unexpected-response", () => reject(new Error("upgrade refused")));
    ws.once("close", () => reject(new Error("closed before open")));
  });
}

const closed = (ws: WebSocket) =>
  ws.readyState === WebSocket.CLOSED ? Promise.resolve() : new Promise<void>((r) => ws.once("close", () => r()));

describe("handshake", () => {
  it("advertises the heartbeat and payload limits", async () => {
    const { sid, open } = await handshake();
    assert.match(sid, /^[A-Za-z0-9_-]{20}$/);
    assert.deepEqual(open, { sid, upgrades: ["websocket"], pingInterval: 25000, pingTimeout: 20000, maxPayload: 1000000 });
    const w = await wsOpen("");
    const first = JSON.parse((await w.next()).slice(1));
    assert.deepEqual(first.upgrades, []);
    w.ws.close();
  });

  it("refuses bad WebSocket upgrades with the same 400, never 101", async () => {
    const { sid } = await handshake();
    const cases = [
      { query: "EIO=3&transport=websocket", code: 5 },
      { query: "transport=websocket", code: 5 },
      { query: "EIO=4&transport=carrier-pigeon", code: 0 },
      { query: "EIO=4&transport=polling", code: 3 },
      { query: "EIO=4&transport=websocket&sid=nope", code: 1 },
      { query: `EIO=4&transport=polling&sid=${sid}`, code: 3 },
    ];
    for (const c of cases) {
      const got = await new Promise<{ status: number; body: string }>((resolve, reject) => {
        const ws = new WebSocket(`${server.url.replace("http", "ws")}/socket.io/?${c.query}`);
        ws.on("error", () => {});
        ws.once("open", () => reject(new Error(`${c.query}: upgraded`)));
        ws.once("unexpected-response", (_req, res) => {
          let body = "";
          res.on("data", (d) => (body += d));
          res.on("end", () => resolve({ status: res.statusCode!, body }));
        });
      });
      assert.equal(got.status, 400, c.query);
      assert.equal(JSON.parse(got.body).code, c.code, c.query);
    }
  });

  it("refuses bad requests with 400 and an error code", async () => {
    const base = `${server.url}/socket.io/`;
    const cases: { url: string; method?: string; code: number }[] = [
      { url: `${base}?EIO=4&transport=carrier-pigeon`, code: 0 },
      { url: `${base}?EIO=4`, code: 0 },
      { url: `${base}?EIO=4&transport=polling&sid=nope`, code: 1 },
      { url: `${base}?EIO=4&transport=polling`, method: "POST", code: 2 },
      { url: `${base}?EIO=4&transport=polling`, method: "PUT", code: 2 },
      { url: `${base}?EIO=3&transport=polling`, code: 5 },
      { url: `${base}?transport=polling`, code: 5 },
      { url: `${base}?EIO=4&transport=websocket`, code: 3 },
    ];
    for (const c of cases) {
      const r = await fetch(c.url, { method: c.method ?? "GET" });
      assert.equal(r.status, 400, c.url);
      assert.equal((await r.json()).code, c.code, c.url);
    }
  });
});

describe("polling", () => {
  it("carries several packets per request both ways", async () => {
    const { sid } = await handshake();
    const msg = forum("x");
    assert.deepEqual(await post(sid, `${join()}${RS}42["new_message",${JSON.stringify(msg)}]`), { status: 200, text: "ok" });
    let text = "";
    while (!text.includes("42")) text += (await poll(sid)).text + RS;
    const packets = text.split(RS).filter((p) => p);
    assert.match(packets[0], /^40\{"sid":"[A-Za-z0-9_-]{20}"\}$/);
    assert.equal(packets[1], relayed("x"));
    await post(sid, "1");
  });

  it("a malformed payload ends that session only", async () => {
    const other = await connect(server, { transports: ["polling"] });
    try {
      const deep = `42["new_message",${"[".repeat(300)}${"]".repeat(300)}]`;
      const cases = [
        { body: "abc", status: 400 }, // not Engine.IO
        { body: "", status: 400 },
        { body: `40${RS}`, status: 400 }, // empty packet after the separator
        { body: "4[1]", status: 200 }, // fine for Engine.IO, not Socket.IO
        { body: deep, status: 200 }, // nested too deeply
      ];
      for (const c of cases) {
        const { sid } = await handshake();
        await post(sid, join());
        assert.equal((await post(sid, c.body)).status, c.status, c.body.slice(0, 20));
        assert.equal((await poll(sid)).status, 400, "session gone after " + c.body.slice(0, 20));
      }
      const got = once(other, "forum");
      other.emit("new_message", forum("still-here"));
      await got;
    } finally {
      other.close();
    }
  });

  it("a second concurrent poll ends the session", async () => {
    const { sid } = await handshake();
    const first = poll(sid);
    await sleep(50);
    const second = await poll(sid);
    assert.equal(second.status, 400);
    assert.deepEqual(await first, { status: 200, text: "1" });
    assert.equal((await poll(sid)).status, 400);
  });

  it("a close packet releases the pending poll with a noop", async () => {
    const { sid } = await handshake();
    const pending = poll(sid);
    await sleep(50);
    assert.equal((await post(sid, "1")).status, 200);
    assert.deepEqual(await pending, { status: 200, text: "6" });
    assert.equal((await poll(sid)).status, 400);
  });

  it("a body over maxPayload is refused", async () => {
    const { sid } = await handshake();
    const r = await post(sid, "4" + "x".repeat(1000001));
    assert.equal(r.status, 413);
    assert.equal((await poll(sid)).status, 400);
  });
});

describe("upgrade", () => {
  it("probe, noop for the pending poll, upgrade, then polling is refused", async () => {
    const { sid } = await handshake();
    await post(sid, join());
    assert.match((await poll(sid)).text, /^40/);
    const pending = poll(sid);
    await sleep(50);
    const w = await wsOpen(`&sid=${sid}`);
    w.ws.send("2probe");
    assert.equal(await w.next(), "3probe");
    assert.deepEqual(await pending, { status: 200, text: "6" });
    w.ws.send("5");
    w.ws.send(`42["new_message",${JSON.stringify(forum("up"))}]`);
    assert.equal(await w.next(), relayed("up"));
    assert.equal((await poll(sid)).status, 400);
    // A second WebSocket for an upgraded session is turned away.
    await assert.rejects(wsOpen(`&sid=${sid}`), /upgrade refused/);
    w.ws.close();
  });

  it("a failed probe leaves the session on polling", async () => {
    const { sid } = await handshake();
    await post(sid, join());
    await poll(sid);
    const w = await wsOpen(`&sid=${sid}`);
    w.ws.send("4hello");
    await closed(w.ws);
    await post(sid, `42["new_message",${JSON.stringify(forum("still-polling"))}]`);
    let text = "";
    while (!text.includes("still-polling")) {
      const r = await poll(sid);
      assert.equal(r.status, 200);
      text += r.text;
    }
    await post(sid, "1");
  });
});

describe("websocket", () => {
  it("a malformed packet closes only that socket", async () => {
    const other = await connect(server, { transports: ["websocket"] });
    try {
      for (const frame of ["4abc", "x", "", "42[]", '42["disconnect"]', "41extra", "2", `42["x",${"[".repeat(300)}${"]".repeat(300)}]`]) {
        const w = await wsOpen("");
        await w.next();
        w.ws.send(join());
        assert.match(await w.next(), /^40\{"sid"/);
        w.ws.send(frame);
        assert.equal(await w.closeCode, 1002, `protocol error for ${frame.slice(0, 20)}`);
      }
      const got = once(other, "forum");
      other.emit("new_message", forum("still-here"));
      await got;
    } finally {
      other.close();
    }
  });

  it("another namespace gets CONNECT_ERROR, the connection stays", async () => {
    const w = await wsOpen("");
    await w.next();
    w.ws.send("40/admin,");
    assert.equal(await w.next(), '44/admin,{"message":"Invalid namespace"}');
    w.ws.send(join());
    assert.match(await w.next(), /^40\{"sid":"[A-Za-z0-9_-]{20}"\}$/);
    w.ws.close();
  });

  it("41 leaves the namespace and ends the connection", async () => {
    const w = await wsOpen("");
    await w.next();
    w.ws.send(join());
    const sid = JSON.parse((await w.next()).slice(2)).sid;
    assert.ok((await server.clients()).includes(sid));
    w.ws.send("41");
    assert.equal(await w.closeCode, 1000);
    assert.ok(!(await server.clientsWhen((ids) => !ids.includes(sid))).includes(sid));
  });
});

describe("slow clients", () => {
  it("a client that stops reading is dropped; the others get everything", { timeout: 60000 }, async () => {
    const reader = await connect(server, { transports: ["websocket"] });
    const stalled = await wsOpen("");
    await stalled.next();
    stalled.ws.send(join());
    const stalledId = JSON.parse((await stalled.next()).slice(2)).sid;
    (stalled.ws as any)._socket.pause(); // stops reading; the server's queue for it grows
    try {
      // Paced by the reader, so only the stalled client's queue grows.
      const content = "x".repeat(900_000);
      for (let i = 0; i < 40; i++) {
        const got = once<any>(reader, "forum");
        reader.emit("new_message", { channel: "forum", i, content });
        const m = await got;
        assert.equal(m.data.i, i);
        assert.equal(m.data.content.length, content.length);
      }
      const ids = await server.clientsWhen((ids) => !ids.includes(stalledId), 10000);
      assert.ok(!ids.includes(stalledId), "the stalled client is gone");
      assert.ok(ids.includes(reader.id!));
    } finally {
      reader.close();
      stalled.ws.terminate();
    }
  });
});

describe("many stalled clients", () => {
  it("memory stays bounded, they are dropped, a reader gets everything", { timeout: 180000 }, async () => {
    const stalledCount = 300;
    const stalled: { w: WsClient; sid: string }[] = [];
    while (stalled.length < stalledCount) {
      const batch = await Promise.all(
        Array.from({ length: Math.min(50, stalledCount - stalled.length) }, async () => {
          const w = await wsOpen("");
          await w.next();
          w.ws.send(join());
          const sid = JSON.parse((await w.next()).slice(2)).sid as string;
          (w.ws as any)._socket.pause(); // reads nothing from here on
          return { w, sid };
        }),
      );
      stalled.push(...batch);
    }
    const reader = await connect(server, { transports: ["websocket"] });
    const got: number[] = [];
    reader.on("forum", (m: any) => got.push(m.data.i));
    const before = server.rssMB();
    let peak = before;
    try {
      // 400 messages of 64 KB, a few in flight at a time, paced by the reader.
      const content = "y".repeat(64 * 1024);
      const window = 8;
      for (let i = 0; i < 400; i += window) {
        for (let k = i; k < i + window; k++) reader.emit("new_message", { channel: "forum", i: k, content });
        const deadline = Date.now() + 30000;
        while (got.length < i + window && Date.now() < deadline) await sleep(2);
        peak = Math.max(peak, server.rssMB());
      }
      assert.deepEqual(got, Array.from({ length: 400 }, (_, k) => k), "the reader gets every message, in order");
      // Without a bound this is gigabytes: each stalled client would keep its own copy of every message.
      assert.ok(peak - before < 150, `RSS grew by ${(peak - before).toFixed(0)} MB`);
      const ids = await server.clientsWhen((ids) => stalled.every((k) => !ids.includes(k.sid)), 20000);
      assert.deepEqual(ids.filter((id) => stalled.some((k) => k.sid === id)), [], "stalled clients are dropped");
      assert.ok(ids.includes(reader.id!));
    } finally {
      reader.close();
      for (const k of stalled) k.w.ws.terminate();
    }
  });
});

describe("binary attachments", () => {
  for (const transports of [["websocket"], ["polling"]]) {
    it(`are refused without harm over ${transports[0]}`, async () => {
      const s = await connect(server, { transports });
      try {
        let stray = 0;
        s.onAny(() => stray++);
        s.emit("new_message", { channel: "forum", blob: Buffer.from([1, 2, 3]) });
        const got = once(s, "forum");
        s.emit("new_message", forum("after-bin"));
        await got;
        assert.equal(stray, 1);
        assert.ok(s.connected);
      } finally {
        s.close();
      }
    });
  }
});
