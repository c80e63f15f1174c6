import { describe, expect, it } from 'vitest';
import { createSseParser, readJsonEvents, type SseEvent } from './sse';

function parseAll(chunks: string[]) {
  const seen: SseEvent[] = [];
  const p = createSseParser((e) => seen.push(e));
  for (const c of chunks) p.push(c);
  p.end();
  return seen;
}

const stream = [
  'data: {"type":"match","line":2}\n\n',
  ': keep-alive\n\n',
  'event: note\ndata: first\ndata: second\n\n',
  'data:{"type":"done"}\r\n\r\n',
].join('');

describe('server-sent event parsing', () => {
  const expected = [
    { event: 'message', data: '{"type":"match","line":2}' },
    { event: 'note', data: 'first\nsecond' },
    { event: 'message', data: '{"type":"done"}' },
  ];

  it('reads a whole stream at once', () => {
    expect(parseAll([stream])).toEqual(expected);
  });

  it('gives the same events whatever the chunk boundaries', () => {
    for (let size = 1; size <= 7; size++) {
      const chunks: string[] = [];
      for (let i = 0; i < stream.length; i += size) chunks.push(stream.slice(i, i + size));
      expect(parseAll(chunks), `chunks of ${size}`).toEqual(expected);
    }
  });

  it('splits CR LF across chunks without an empty line in between', () => {
    expect(parseAll(['data: a\r', '\ndata: b\r', '\n\r', '\n'])).toEqual([{ event: 'message', data: 'a\nb' }]);
  });

  it('drops an unterminated last event and events without data', () => {
    expect(parseAll(['event: x\n\n', 'data: partial'])).toEqual([]);
  });

  it('decodes UTF-8 split inside a character and skips non-JSON data', async () => {
    const bytes = new TextEncoder().encode('data: {"reason":"não existe"}\n\ndata: oops\n\ndata: {"type":"done"}\n\n');
    const cut = bytes.indexOf(0xc3) + 1; // inside "ã"
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        c.enqueue(bytes.slice(0, cut));
        c.enqueue(bytes.slice(cut));
        c.close();
      },
    });
    const got: unknown[] = [];
    await readJsonEvents(body, (v) => got.push(v));
    expect(got).toEqual([{ reason: 'não existe' }, { type: 'done' }]);
  });
});
