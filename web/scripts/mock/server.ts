// A stand-in backend for working on the console without a full installation:
// serves dist/ and answers the JSON API from memory (routes.ts), with a
// Socket.IO channel that pushes "monitor" states.
// Usage: npx vite build && npx tsx scripts/mock/server.ts [port]
import { createServer } from 'node:http';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { extname, join } from 'node:path';
import { Server } from 'socket.io';
import { forum, match, monitor, setEmitter, userOf } from './routes';

const PORT = Number(process.argv[2] ?? 5099);
// Routes the real server answers without a token: signing in and the sign-in page's logo.
const OPEN = new Set(['signIn', 'verifyPassword', 'tenantLogoUrl']);
const DIST = new URL('../../dist/', import.meta.url).pathname;
const MIME: Record<string, string> = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png', '.json': 'application/json', '.ico': 'image/x-icon' };

const server = createServer(async (req, res) => {
  const url = new URL(req.url ?? '/', 'http://x');
  const chunks: Buffer[] = [];
  for await (const c of req) chunks.push(c as Buffer);
  const raw = Buffer.concat(chunks).toString();
  let body: Record<string, unknown> = {};
  try {
    body = raw ? JSON.parse(raw) : {};
  } catch {
    body = {};
  }
  const found = match(req.method ?? 'GET', url.pathname);
  if (found) {
    const user = userOf(req.headers.authorization ?? '');
    if (!OPEN.has(found.route.name) && !user) {
      res.writeHead(401, { 'Content-Type': 'application/json' });
      return res.end('{"message":"Token is missing!"}\n');
    }
    let out;
    try {
      out = await found.route.fn({ url: req.url ?? '/', user, body, raw, params: found.params, query: url.searchParams });
    } catch (e) {
      out = { status: 500, body: { error: String(e) } };
    }
    if ('sse' in out) {
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
      for (const ev of out.sse) {
        await new Promise((ok) => setTimeout(ok, 100));
        res.write(`data: ${JSON.stringify(ev)}\n\n`);
      }
      return res.end();
    }
    if ('text' in out) {
      res.writeHead(out.status, { 'Content-Type': 'text/plain; charset=utf-8', ...(out.headers ?? {}) });
      return res.end(out.text);
    }
    res.writeHead(out.status, { 'Content-Type': 'application/json' });
    return res.end(JSON.stringify(out.body) + '\n');
  }
  const path = join(DIST, url.pathname === '/' ? 'index.html' : url.pathname);
  if (existsSync(path) && statSync(path).isFile()) {
    res.writeHead(200, { 'Content-Type': MIME[extname(path)] ?? 'application/octet-stream' });
    return res.end(readFileSync(path));
  }
  res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
  res.end('404 page not found\n');
});

const io = new Server(server, { path: '/socket.io/' });
setEmitter((event, payload) => io.emit(event, payload));
io.on('connection', (s) =>
  s.on('new_message', (m) => {
    if (m?.channel === 'forum') forum.push({ id: forum.length + 1, uid: Date.now().toString(16), ...m });
    io.emit(m?.channel || 'message', { data: { ...m, user_id: m?.user_id ?? 'system' } });
  }),
);
setInterval(monitor, 5000);
server.listen(PORT, '127.0.0.1', () => console.log(`mock Brimvale on http://127.0.0.1:${PORT} (admin / admin)`));
