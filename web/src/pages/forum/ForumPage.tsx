import { stamp } from './forumModel';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Alert, Button, Group, Paper, ScrollArea, Skeleton, Stack, Textarea } from '@mantine/core';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { getForum } from '../../api/endpoints';
import { IconAlert, IconSend } from '../../components/icons';
import { EmptyState, PageHeader, QueryView } from '../../components/ui';
import { useMe, useSession } from '../../hooks';
import { emit, useConnectionState } from '../../realtime';
import { Bubble } from './Bubble';
import { keys } from '../../api/keys';

export default function ForumPage() {
  const qc = useQueryClient();
  const session = useSession();
  const me = useMe();
  const conn = useConnectionState();
  const history = useQuery({ queryKey: keys.forum(), queryFn: ({ signal }) => getForum(signal), staleTime: Infinity });
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const viewport = useRef<HTMLDivElement>(null);
  const list = history.data ?? [];
  const username = session?.username ?? '';

  useEffect(() => {
    qc.setQueryData(keys.forumUnread(), 0);
  }, [qc, list.length]);

  useLayoutEffect(() => {
    viewport.current?.scrollTo({ top: viewport.current.scrollHeight });
  }, [list.length]);

  function send() {
    const content = text.trim();
    if (!content) return;
    const ok = emit('new_message', { channel: 'forum', user_id: username, user_name: me.data?.name || username, content, ...stamp() });
    if (!ok) {
      setError('Sem conexão com o servidor em tempo real. A mensagem não foi enviada; tente de novo em instantes.');
      return;
    }
    setError(null);
    setText('');
  }

  return (
    <Stack gap="lg" h="calc(100dvh - 60px - 2 * var(--mantine-spacing-lg))" mih={420}>
      <PageHeader title="Fórum" description="Conversa da equipe de administração. Todos os usuários conectados veem as mensagens na hora." />
      <Paper withBorder radius="md" style={{ flex: 1, display: 'flex', flexDirection: 'column', minHeight: 0 }}>
        <QueryView
          query={history}
          errorTitle="Não foi possível carregar as mensagens"
          loading={
            <Stack p="md">
              <Skeleton height={40} width="60%" />
              <Skeleton height={40} width="50%" ml="auto" />
            </Stack>
          }
        >
          {() => (
              <ScrollArea viewportRef={viewport} style={{ flex: 1 }} p="md">
                {list.length === 0 ? (
                  <EmptyState title="Nenhuma mensagem ainda">Escreva a primeira mensagem para a equipe abaixo.</EmptyState>
                ) : (
                  <Stack gap={6}>
                    {list.map((m, i) => (
                      <Bubble
                        key={m.uid ?? m.id ?? i}
                        m={m}
                        mine={m.user_id === username}
                        showName={i === 0 || list[i - 1].user_id !== m.user_id}
                      />
                    ))}
                  </Stack>
                )}
              </ScrollArea>
          )}
        </QueryView>
        <Stack gap={6} p="sm" style={{ borderTop: '1px solid var(--mantine-color-default-border)' }}>
          {error && (
            <Alert color="red" variant="light" icon={<IconAlert />} py={6}>
              {error}
            </Alert>
          )}
          <Group align="flex-start" wrap="nowrap">
            <Textarea
              style={{ flex: 1 }}
              autosize
              minRows={1}
              maxRows={5}
              placeholder={conn === 'connected' ? 'Mensagem para a equipe' : 'Conectando…'}
              description="Enter envia · Shift+Enter quebra a linha"
              inputWrapperOrder={['input', 'description']}
              aria-label="Mensagem"
              value={text}
              onChange={(e) => setText(e.currentTarget.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && !e.shiftKey) {
                  e.preventDefault();
                  send();
                }
              }}
            />
            <Button leftSection={<IconSend size={16} />} onClick={send} disabled={!text.trim() || conn !== 'connected'}>
              Enviar
            </Button>
          </Group>
        </Stack>
      </Paper>
    </Stack>
  );
}
