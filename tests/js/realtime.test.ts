// The official socket.io-client against the real server.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import type { Socket } from "socket.io-client";
import { Brimvale, connect, firstTransport, once, upgraded, type ClientOptions } from "./support.ts";

const server = new Brimvale();
before(() => server.start());
after(() => server.stop());

function closeAll(sockets: Socket[]) {
  for (const s of sockets) s.close();
}

function forumMessage(content: string) {
  return {
    channel: "forum",
    user_id: "ana",
    user_name: "Ana Souza",
    content,
    date: "2024-05-31",
    time: "14:03:09",
  };
}

describe("transports", () => {
  const cases: { name: string; opts: ClientOptions; first: string; transport: string }[] = [
    { name: "polling only", opts: { transports: ["polling"] }, first: "polling", transport: "polling" },
    { name: "websocket only", opts: { transports: ["websocket"] }, first: "websocket", transport: "websocket" },
    { name: "default: polling, then upgrade", opts: {}, first: "polling", transport: "websocket" },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const s = await connect(server.url, c.opts);
      const id = s.id!;
      try {
        assert.equal(firstTransport(s), c.first);
        if (c.first !== c.transport) await upgraded(s);
        assert.equal(s.io.engine.transport.name, c.transport);
        assert.ok((await server.clients()).includes(id));

        const msg = { channel: "alert-test", content: `over ${c.name}`, user_id: "u1" };
        const got = once(s, "alert-test");
        s.emit("new_message", msg);
        assert.deepEqual(await got, { data: msg });
        assert.equal(s.io.engine.transport.name, c.transport);
      } finally {
        s.close();
      }
      const ids = await server.clientsWhen((ids) => !ids.includes(id));
      assert.ok(!ids.includes(id));
    });
  }
});

describe("forum", () => {
  it("reaches every client, the sender included, and is stored", async () => {
    const sockets = await Promise.all([
      connect(server.url, { transports: ["polling"] }),
      connect(server.url, { transports: ["websocket"] }),
      connect(server.url),
    ]);
    try {
      const msg = forumMessage("olá <b>todos</b> & \u2028 ✓");
      const received = sockets.map((s) => once(s, "forum"));
      sockets[0].emit("new_message", msg);
      for (const r of await Promise.all(received)) assert.deepEqual(r, { data: msg });

      const forum = await server.get("/get-forum");
      assert.equal(forum.status, 200);
      const last = forum.body[forum.body.length - 1];
      assert.deepEqual(Object.keys(last), ["data"]);
      const { id, uid, ...row } = last.data;
      assert.equal(typeof id, "number");
      assert.match(uid, /^[0-9a-f]+$/);
      assert.deepEqual(row, {
        content: msg.content,
        date: msg.date,
        destination: "forum",
        time: msg.time,
        user_id: msg.user_id,
        user_name: msg.user_name,
      });
    } finally {
      closeAll(sockets);
    }
  });

  it("without user_id: stored empty, broadcast as system", async () => {
    const s = await connect(server.url, { transports: ["websocket"] });
    try {
      const { user_id, ...msg } = forumMessage("sem autor");
      const got = once(s, "forum");
      s.emit("new_message", msg);
      assert.deepEqual(await got, { data: { ...msg, user_id: "system" } });
      const forum = await server.get("/get-forum");
      const last = forum.body[forum.body.length - 1].data;
      assert.equal(last.content, "sem autor");
      assert.equal(last.user_id, "");
    } finally {
      s.close();
    }
  });

  it("needs a token", async () => {
    for (const path of ["/get-forum", "/list-clients"]) {
      const r = await fetch(server.url + path);
      assert.equal(r.status, 401, path);
    }
  });
});

describe("messages without channel", () => {
  it("go out on \"message\"; user_id system only when absent", async () => {
    const s = await connect(server.url);
    try {
      const cases = [
        { sent: { content: "a" }, want: { content: "a", user_id: "system" } },
        { sent: { content: "b", user_id: "bia" }, want: { content: "b", user_id: "bia" } },
        { sent: { content: "c", user_id: null }, want: { content: "c", user_id: null } },
        { sent: { content: "d", channel: "" }, want: { content: "d", channel: "", user_id: "system" } },
      ];
      for (const c of cases) {
        const got = once(s, "message");
        s.emit("new_message", c.sent);
        assert.deepEqual(await got, { data: c.want });
      }
    } finally {
      s.close();
    }
  });

  it("events that are not one object are ignored", async () => {
    const s = await connect(server.url, { transports: ["websocket"] });
    try {
      let stray = 0;
      s.onAny(() => stray++);
      s.emit("new_message");
      s.emit("new_message", "text");
      s.emit("new_message", [1, 2]);
      s.emit("other_event", { channel: "x" });
      const got = once(s, "message");
      s.emit("new_message", { content: "after" });
      assert.deepEqual(await got, { data: { content: "after", user_id: "system" } });
      assert.equal(stray, 1);
    } finally {
      s.close();
    }
  });
});

describe("connected clients", () => {
  it("two connections and one disconnection leave the other id", async () => {
    const before = await server.clients();
    const a = await connect(server.url, { transports: ["polling"] });
    const b = await connect(server.url, { transports: ["websocket"] });
    const [idA, idB] = [a.id!, b.id!];
    try {
      assert.deepEqual(await server.clients(), [...before, idA, idB]);
      a.disconnect();
      assert.deepEqual(await server.clientsWhen((ids) => !ids.includes(idA)), [...before, idB]);
      b.io.engine.close(); // the transport going away without a Socket.IO goodbye
      assert.deepEqual(await server.clientsWhen((ids) => ids.length === before.length), before);
    } finally {
      closeAll([a, b]);
    }
  });

  it("another namespace is refused with a connect error", async () => {
    await assert.rejects(connect(server.url + "/admin"), /Invalid namespace/);
  });
});

describe("200 clients", () => {
  it("all receive one broadcast", async () => {
    const transports: ClientOptions[] = [{ transports: ["websocket"] }, { transports: ["polling"] }, {}];
    const sockets = await Promise.all(
      Array.from({ length: 200 }, (_, i) => connect(server.url, transports[i % transports.length])),
    );
    try {
      const ids = await server.clients();
      for (const s of sockets) assert.ok(ids.includes(s.id!));
      const msg = { channel: "bulk", content: "to everyone" };
      const received = sockets.map((s) => once(s, "bulk"));
      sockets[17].emit("new_message", msg);
      const got = await Promise.all(received);
      for (const g of got) assert.deepEqual(g, { data: { ...msg, user_id: "system" } });
    } finally {
      closeAll(sockets);
    }
    await server.clientsWhen((ids) => ids.length === 0, 10000);
  });
});
