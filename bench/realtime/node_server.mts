// The official Node.js Socket.IO server doing what brimvale does with
// "new_message": broadcast the object on its channel as {"data": message}.
import { createServer } from "node:http";
import { createRequire } from "node:module";

const require = createRequire(new URL("../../tests/js/package.json", import.meta.url));
const { Server } = require("socket.io");

const port = Number(process.argv[2]);
const http = createServer();
const io = new Server(http);
io.on("connection", (socket: any) => {
  socket.on("new_message", (msg: any) => {
    if (msg === null || typeof msg !== "object" || Array.isArray(msg)) return;
    const event = typeof msg.channel === "string" && msg.channel ? msg.channel : "message";
    if (!("user_id" in msg)) msg.user_id = "system";
    io.emit(event, { data: msg });
  });
});
http.listen(port, "127.0.0.1", () => process.stdout.write("ready\n"));
