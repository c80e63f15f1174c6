// Yardstick: a bare Node.js http server answering what GET /version answers.
const http = require('http');
const port = Number(process.argv[2] || 5601);
const body = JSON.stringify({ version: '1.0.0', build: '2026-12-15T00:00:00Z' }) + '\n';
http.createServer((req, res) => {
  if (!req.headers.authorization) { res.writeHead(401); res.end(); return; }
  res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}).listen(port, '127.0.0.1');
