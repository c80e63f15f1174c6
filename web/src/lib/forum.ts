import type { QueryClient } from '@tanstack/react-query';
import type { ForumMessage } from '../api/endpoints';
import { keys } from '../api/keys';

/** Stored rows already matched to a relayed message, per query client. */
const claimed = new WeakMap<QueryClient, Set<number>>();

function sameMessage(row: ForumMessage, m: ForumMessage) {
  return (
    row.user_id === m.user_id &&
    row.user_name === m.user_name &&
    row.date === m.date &&
    row.time === m.time &&
    row.content === m.content
  );
}

/**
 * A forum message from the channel. With the history loaded it is appended,
 * unless that history was fetched after the message was stored and already
 * holds it: the relay carries no row id, so the stored row is recognised by
 * its fields, and each stored row stands for one relayed message only.
 * Without a history (still loading, or never loaded) it is fetched again:
 * an answer already on its way may have been read before this message was
 * stored, and the server stores a message before it relays it, so only a
 * fetch started now is sure to hold it.
 */
export function receiveForumMessage(queryClient: QueryClient, message: ForumMessage) {
  const history = queryClient.getQueryData<ForumMessage[]>(keys.forum());
  if (history) {
    let taken = claimed.get(queryClient);
    if (!taken) claimed.set(queryClient, (taken = new Set()));
    const stored = history.find((row) => row.id !== undefined && !taken.has(row.id) && sameMessage(row, message));
    if (stored?.id !== undefined) {
      taken.add(stored.id);
      return;
    }
    queryClient.setQueryData<ForumMessage[]>(keys.forum(), [...history, message]);
    return;
  }
  // A plain invalidation would join the fetch on its way instead of starting one.
  void queryClient
    .cancelQueries({ queryKey: keys.forum() })
    .then(() => queryClient.invalidateQueries({ queryKey: keys.forum() }));
}
