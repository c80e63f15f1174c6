import { useEffect, useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { api, onSessionExpired } from './api';
import { useSession } from './hooks';
import { startRealtime } from './realtime';
import SignInPage from './signin/SignInPage';
import Shell from './shell/Shell';

export default function App() {
  const session = useSession();
  const queryClient = useQueryClient();
  const [expired, setExpired] = useState(false);
  const signedIn = session !== null;

  useEffect(
    () =>
      onSessionExpired(() => {
        setExpired(true);
      }),
    [],
  );

  useEffect(() => {
    if (!signedIn) {
      // Nothing fetched for the previous user may leak into the next session.
      queryClient.clear();
      return;
    }
    setExpired(false);
    const stopRefresh = api.autoRefresh();
    const stopRealtime = startRealtime(queryClient);
    return () => {
      stopRefresh();
      stopRealtime();
    };
  }, [signedIn, queryClient]);

  if (!session) return <SignInPage expired={expired} />;
  return <Shell session={session} />;
}
