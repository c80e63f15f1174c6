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

// What everyone receives: the sender named by its token, not by the message.
const asAdmin = (m: object) => ({ ...m, user_id: "admin", user_name: "Administrator" });

describe("transports", () => {
  const cases: { name: string; opts: ClientOptions; first: string; transport: string }[] = [
    { name: "polling only", opts: { transports: ["polling"] }, first: "polling", transport: "polling" },
    { name: "websocket only", opts: { transports: ["websocket"] }, first: "websocket", transport: "websocket" },
    { name: "default: polling, then upgrade", opts: {}, first: "polling", transport: "websocket" },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const s = await connect(server, c.opts);
      const id = s.id!;
      try {
        assert.equal(firstTransport(s), c.first);
        if (c.first !== c.transport) await upgraded(s);
        assert.equal(s.io.engine.transport.name, c.transport);
        assert.ok((await server.clients()).includes(id));

        const msg = forumMessage(`over ${c.name}`);
        const got = once(s, "forum");
        s.emit("new_message", msg);
        assert.deepEqual(await got, { data: asAdmin(msg) });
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
      connect(server, { transports: ["polling"] }),
      connect(server, { transports: ["websocket"] }),
      connect(server),
    ]);
    try {
      const msg = forumMessage("olá <b>todos</b> & \u2028 ✓");
      const received = sockets.map((s) => once(s, "forum"));
      sockets[0].emit("new_message", msg);
      for (const r of await Promise.all(received)) assert.deepEqual(r, { data: asAdmin(msg) });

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
        user_id: "admin",
        user_name: "Administrator",
      });
    } finally {
      closeAll(sockets);
    }
  });

  it("without sender fields: they come from the token", async () => {
    const s = await connect(server, { transports: ["websocket"] });
    try {
      const { user_id, user_name, ...msg } = forumMessage("sem autor");
      const got = once(s, "forum");
      s.emit("new_message", msg);
      assert.deepEqual(await got, { data: asAdmin(msg) });
      const forum = await server.get("/get-forum");
      const last = forum.body[forum.body.length - 1].data;
      assert.equal(last.content, "sem autor");
      assert.equal(last.user_id, "admin");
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

describe("what a browser may send", () => {
  it("only forum messages are relayed; server channels cannot be forged", async () => {
    const s = await connect(server, { transports: ["websocket"] });
    const other = await connect(server);
    try {
      let stray = 0;
      other.onAny(() => stray++);
      for (const sent of [
        { content: "no channel" },
        { content: "empty", channel: "" },
        { channel: "alert", content: "forged alert" },
        { channel: "monitor", id: "1", topology: "x", services: [] },
        { channel: "dict-update", content: "forged" },
      ])
        s.emit("new_message", sent);
      s.emit("new_message");
      s.emit("new_message", "text");
      s.emit("new_message", [1, 2]);
      s.emit("other_event", { channel: "forum" });
      const got = once(other, "forum");
      s.emit("new_message", forumMessage("after"));
      assert.deepEqual(await got, { data: asAdmin(forumMessage("after")) });
      assert.equal(stray, 1);
    } finally {
      closeAll([s, other]);
    }
  });
});

describe("connecting", () => {
  it("needs a valid access token", async () => {
    const cases: { name: string; auth?: object; error: string }[] = [
      { name: "no payload", error: "Token is missing!" },
      { name: "no token", auth: {}, error: "Token is missing!" },
      { name: "not text", auth: { token: 42 }, error: "Token is missing!" },
      { name: "forged", auth: { token: "a.b.c" }, error: "Invalid token!" },
      { name: "refresh token", auth: { token: server.refreshToken }, error: "Invalid token!" },
    ];
    for (const c of cases) {
      const opts = c.auth ? { auth: c.auth } : {};
      await assert.rejects(connect(server.url, opts), (e: Error) => e.message === c.error, c.name);
    }
  });

  it("a refused client connects once it has a valid token", async () => {
    // What the browser does after refreshing an expired token.
    const { io } = await import("socket.io-client");
    const s = io(server.url, { reconnection: false, forceNew: true, auth: { token: "stale" } });
    try {
      const err = await new Promise<Error>((resolve) => s.once("connect_error", resolve));
      assert.equal(err.message, "Invalid token!");
      s.auth = { token: server.token };
      const connected = once(s, "connect");
      s.connect();
      await connected;
      assert.ok((await server.clients()).includes(s.id!));
    } finally {
      s.close();
    }
  });

  it("a deleted account's token no longer connects", async () => {
    const user = `rt${Date.now()}`;
    const headers = { Authorization: `Bearer ${server.token}`, "Content-Type": "application/json" };
    const made = await fetch(`${server.url}/users`, {
      method: "POST",
      headers,
      body: JSON.stringify({ username: user, password: "Senha-Forte-123", name: "Temp", role: "user" }),
    });
    assert.ok(made.status < 300, `create user: ${made.status}`);
    const signIn = await fetch(`${server.url}/oauth`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ username: user, password: "Senha-Forte-123" }),
    });
    const token = (await signIn.json()).access_token;
    const s = await connect(server.url, { auth: { token } });
    s.close();
    const gone = await fetch(`${server.url}/users/${user}`, { method: "DELETE", headers });
    assert.equal(gone.status, 200);
    await assert.rejects(connect(server.url, { auth: { token } }), /Invalid token!/);
  });
});

describe("connected clients", () => {
  it("two connections and one disconnection leave the other id", async () => {
    const before = await server.clients();
    const a = await connect(server, { transports: ["polling"] });
    const b = await connect(server, { transports: ["websocket"] });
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
    await assert.rejects(connect(server.url + "/admin", { auth: { token: server.token } }), /Invalid namespace/);
  });
});

describe("200 clients", () => {
  it("all receive one broadcast", async () => {
    const transports: ClientOptions[] = [{ transports: ["websocket"] }, { transports: ["polling"] }, {}];
    const sockets = await Promise.all(
      Array.from({ length: 200 }, (_, i) => connect(server, transports[i % transports.length])),
    );
    try {
      const ids = await server.clients();
      for (const s of sockets) assert.ok(ids.includes(s.id!));
      const msg = forumMessage("to everyone");
      const received = sockets.map((s) => once(s, "forum"));
      sockets[17].emit("new_message", msg);
      const got = await Promise.all(received);
      for (const g of got) assert.deepEqual(g, { data: asAdmin(msg) });
    } finally {
      closeAll(sockets);
    }
    await server.clientsWhen((ids) => ids.length === 0, 10000);
  });
});
