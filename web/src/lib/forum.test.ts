import { QueryClient, QueryObserver } from '@tanstack/react-query';
import { describe, expect, it } from 'vitest';
import type { ForumMessage } from '../api/endpoints';
import { keys } from '../api/keys';
import { receiveForumMessage } from './forum';

const msg = (content: string): ForumMessage => ({ content, user_id: 'ana', user_name: 'Ana', date: '2024-05-31', time: '10:00:00' });

/** A server whose forum table the test fills, answering each fetch when the test says so. */
function fakeServer() {
  const stored: ForumMessage[] = [];
  const pending: (() => void)[] = [];
  const fetchHistory = () => {
    const snapshot = [...stored]; // the rows as they are when the request is read
    return new Promise<ForumMessage[]>((resolve) => pending.push(() => resolve(snapshot)));
  };
  return { stored, pending, fetchHistory };
}

async function settle() {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
}

describe('forum messages from the channel', () => {
  it('a message that arrives while the history is loading is not lost', async () => {
    const server = fakeServer();
    const qc = new QueryClient();
    const observer = new QueryObserver(qc, { queryKey: keys.forum(), queryFn: server.fetchHistory, staleTime: Infinity });
    const stop = observer.subscribe(() => {});
    await settle();
    expect(server.pending).toHaveLength(1); // the page's first fetch is on its way, read before the message existed

    server.stored.push(msg('olá'));
    receiveForumMessage(qc, msg('olá')); // relayed before that answer comes back
    await settle();
    for (const answer of server.pending.splice(0)) answer();
    await settle();
    for (const answer of server.pending.splice(0)) answer();
    await settle();

    expect(qc.getQueryData<ForumMessage[]>(keys.forum())?.map((m) => m.content)).toEqual(['olá']);
    stop();
  });

  it('with the history loaded, a message is appended without a fetch', async () => {
    const server = fakeServer();
    server.stored.push(msg('antes'));
    const qc = new QueryClient();
    const observer = new QueryObserver(qc, { queryKey: keys.forum(), queryFn: server.fetchHistory, staleTime: Infinity });
    const stop = observer.subscribe(() => {});
    await settle();
    server.pending.splice(0).forEach((a) => a());
    await settle();

    receiveForumMessage(qc, msg('depois'));
    await settle();
    expect(server.pending).toHaveLength(0);
    expect(qc.getQueryData<ForumMessage[]>(keys.forum())?.map((m) => m.content)).toEqual(['antes', 'depois']);
    stop();
  });

  it('a message the history fetch already holds is shown once, a second one like it twice', async () => {
    const server = fakeServer();
    server.stored.push({ ...msg('olá'), id: 7 }); // stored before the page's fetch reads the table
    const qc = new QueryClient();
    const observer = new QueryObserver(qc, { queryKey: keys.forum(), queryFn: server.fetchHistory, staleTime: Infinity });
    const stop = observer.subscribe(() => {});
    await settle();
    server.pending.splice(0).forEach((a) => a());
    await settle();

    receiveForumMessage(qc, msg('olá')); // its relay comes after the answer that holds it
    expect(qc.getQueryData<ForumMessage[]>(keys.forum())?.map((m) => m.content)).toEqual(['olá']);
    receiveForumMessage(qc, msg('olá')); // the same words again in the same second: a new message
    expect(qc.getQueryData<ForumMessage[]>(keys.forum())?.map((m) => m.content)).toEqual(['olá', 'olá']);
    stop();
  });
});
