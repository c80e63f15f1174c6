import type { QueryClient } from '@tanstack/react-query';
import type { ForumMessage } from '../api/endpoints';
import { keys } from '../api/keys';

/**
 * A forum message from the channel. With the history loaded it is appended.
 * Without it (still loading, or never loaded) the history is fetched again:
 * an answer already on its way may have been read before this message was
 * stored, and the server stores a message before it relays it, so only a
 * fetch started now is sure to hold it.
 */
export function receiveForumMessage(queryClient: QueryClient, message: ForumMessage) {
  const history = queryClient.getQueryData<ForumMessage[]>(keys.forum());
  if (history) {
    queryClient.setQueryData<ForumMessage[]>(keys.forum(), [...history, message]);
    return;
  }
  // A plain invalidation would join the fetch on its way instead of starting one.
  void queryClient
    .cancelQueries({ queryKey: keys.forum() })
    .then(() => queryClient.invalidateQueries({ queryKey: keys.forum() }));
}
