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

function wsOpen(query: string): Promise<{ ws: WebSocket; frames: string[]; next: () => Promise<string> }> {
  const ws = new WebSocket(`${server.url.replace("http", "ws")}/socket.io/?EIO=4&transport=websocket${query}`);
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
    ws.once("open", () => resolve({ ws, frames, next }));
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
    const msg = { channel: "batch", content: "x" };
    assert.deepEqual(await post(sid, `40${RS}42["new_message",${JSON.stringify(msg)}]`), { status: 200, text: "ok" });
    let text = "";
    while (!text.includes("42")) text += (await poll(sid)).text + RS;
    const packets = text.split(RS).filter((p) => p);
    assert.match(packets[0], /^40\{"sid":"[A-Za-z0-9_-]{20}"\}$/);
    assert.equal(packets[1], `42["batch",{"data":{"channel":"batch","content":"x","user_id":"system"}}]`);
    await post(sid, "1");
  });

  it("a malformed payload ends that session only", async () => {
    const other = await connect(server.url, { transports: ["polling"] });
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
        await post(sid, "40");
        assert.equal((await post(sid, c.body)).status, c.status, c.body.slice(0, 20));
        assert.equal((await poll(sid)).status, 400, "session gone after " + c.body.slice(0, 20));
      }
      const got = once(other, "still-here");
      other.emit("new_message", { channel: "still-here" });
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
    await post(sid, "40");
    assert.match((await poll(sid)).text, /^40/);
    const pending = poll(sid);
    await sleep(50);
    const w = await wsOpen(`&sid=${sid}`);
    w.ws.send("2probe");
    assert.equal(await w.next(), "3probe");
    assert.deepEqual(await pending, { status: 200, text: "6" });
    w.ws.send("5");
    w.ws.send(`42["new_message",{"channel":"up"}]`);
    assert.equal(await w.next(), `42["up",{"data":{"channel":"up","user_id":"system"}}]`);
    assert.equal((await poll(sid)).status, 400);
    // A second WebSocket for an upgraded session is turned away.
    const again = await wsOpen(`&sid=${sid}`).catch(() => null);
    if (again) await closed(again.ws);
    w.ws.close();
  });

  it("a failed probe leaves the session on polling", async () => {
    const { sid } = await handshake();
    await post(sid, "40");
    await poll(sid);
    const w = await wsOpen(`&sid=${sid}`);
    w.ws.send("4hello");
    await closed(w.ws);
    await post(sid, `42["new_message",{"channel":"still-polling"}]`);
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
    const other = await connect(server.url, { transports: ["websocket"] });
    try {
      for (const frame of ["4abc", "x", "", "42[]", '42["disconnect"]', "41extra", "2", `42["x",${"[".repeat(300)}${"]".repeat(300)}]`]) {
        const w = await wsOpen("");
        await w.next();
        w.ws.send("40");
        assert.match(await w.next(), /^40\{"sid"/);
        w.ws.send(frame);
        await closed(w.ws);
      }
      const got = once(other, "still-here");
      other.emit("new_message", { channel: "still-here" });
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
    w.ws.send("40");
    assert.match(await w.next(), /^40\{"sid":"[A-Za-z0-9_-]{20}"\}$/);
    w.ws.close();
  });

  it("41 leaves the namespace and ends the connection", async () => {
    const w = await wsOpen("");
    await w.next();
    w.ws.send("40");
    const sid = JSON.parse((await w.next()).slice(2)).sid;
    assert.ok((await server.clients()).includes(sid));
    w.ws.send("41");
    await closed(w.ws);
    assert.ok(!(await server.clientsWhen((ids) => !ids.includes(sid))).includes(sid));
  });
});

describe("binary attachments", () => {
  for (const transports of [["websocket"], ["polling"]]) {
    it(`are refused without harm over ${transports[0]}`, async () => {
      const s = await connect(server.url, { transports });
      try {
        let stray = 0;
        s.onAny(() => stray++);
        s.emit("new_message", { channel: "bin", blob: Buffer.from([1, 2, 3]) });
        const got = once(s, "after-bin");
        s.emit("new_message", { channel: "after-bin" });
        await got;
        assert.equal(stray, 1);
        assert.ok(s.connected);
      } finally {
        s.close();
      }
    });
  }
});
