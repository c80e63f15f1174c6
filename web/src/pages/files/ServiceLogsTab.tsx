import { useEffect, useRef, useState } from 'react';
import { Alert, Button, Grid, Group, Loader, Paper, Stack, Text, TextInput, Title } from '@mantine/core';
import { strings, type Topology } from '../../api';
import { searchLogs, type SearchEvent } from '../../api/endpoints';
import { IconAlert, IconSearch, IconStop } from '../../components/icons';
import { EmptyState, FormError, errorText } from '../../components/ui';
import { applySearchEvents, emptySearch, type LogSearchState } from '../../lib/logSearch';
import { LogHitGroup } from './LogHitGroup';
import { ServiceLogList } from './ServiceLogList';

/** The console logs of the topology's services: a streamed search over all of them, and each one's download and clearing. */
export default function ServiceLogsTab({ topology }: { topology: Topology }) {
  const services = strings(topology.services).filter(Boolean);
  const [q, setQ] = useState('');
  const [term, setTerm] = useState('');
  const [state, setState] = useState<LogSearchState | null>(null);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const abort = useRef<AbortController | null>(null);
  useEffect(() => () => abort.current?.abort(), []);

  async function run() {
    const word = q.trim();
    if (!word) return;
    abort.current?.abort();
    const ctrl = new AbortController();
    abort.current = ctrl;
    setRunning(true);
    setError(null);
    setTerm(word);
    setState(emptySearch());
    // One render per batch: a common word can bring hundreds of hits a second.
    let pending: SearchEvent[] = [];
    let timer: ReturnType<typeof setTimeout> | null = null;
    const flush = () => {
      timer = null;
      const batch = pending;
      pending = [];
      // A newer search owns the results now.
      if (abort.current === ctrl) setState((s) => applySearchEvents(s ?? emptySearch(), batch));
    };
    try {
      await searchLogs(
        topology.id,
        word,
        (e) => {
          pending.push(e);
          timer ??= setTimeout(flush, 100);
        },
        ctrl.signal,
      );
    } catch (e) {
      if (!ctrl.signal.aborted) setError(errorText(e));
    } finally {
      if (timer) clearTimeout(timer);
      flush();
      if (abort.current === ctrl) setRunning(false);
    }
  }

  const done = state?.done ?? false;
  return (
    <Grid gutter="lg">
      <Grid.Col span={{ base: 12, lg: 8 }}>
        <Stack gap="sm">
          <Title order={3} size="h4">
            Pesquisar nos logs
          </Title>
          <Paper withBorder radius="md" p="md">
            <Group align="flex-end" gap="sm">
              <TextInput
                style={{ flex: 1, minWidth: 200 }}
                label="Palavra ou trecho"
                description="Sem diferença entre maiúsculas e minúsculas; lê até os últimos 10 MiB de cada log."
                placeholder="ex.: erro, thread error, 1234"
                value={q}
                onChange={(e) => setQ(e.currentTarget.value)}
                onKeyDown={(e) => e.key === 'Enter' && !running && run()}
              />
              {running ? (
                <Button color="red" variant="light" leftSection={<IconStop size={14} />} onClick={() => abort.current?.abort()}>
                  Interromper
                </Button>
              ) : (
                <Button leftSection={<IconSearch size={16} />} onClick={run} disabled={!q.trim() || !services.length}>
                  Pesquisar
                </Button>
              )}
            </Group>
          </Paper>
          {state && (
            <Group gap="xs">
              {running && <Loader size="xs" />}
              <Text size="sm" data-testid="log-search-status" role="status">
                {running ? 'Pesquisando…' : done ? 'Pesquisa concluída.' : 'Pesquisa interrompida.'} {state.total} ocorrência(s) em{' '}
                {state.services.length} serviço(s).
              </Text>
            </Group>
          )}
          <FormError error={error} title="A pesquisa falhou" />
          {state && state.skipped.length > 0 && (
            <Alert color="yellow" variant="light" icon={<IconAlert />} title="Serviços não pesquisados">
              {state.skipped.map((s) => (
                <Text key={s.service} size="sm" title={s.reason}>
                  <b>{s.service}</b>: {s.text}
                </Text>
              ))}
            </Alert>
          )}
          {state && !running && !error && done && state.total === 0 && (
            <EmptyState title="Nenhuma ocorrência">“{term}” não aparece nos logs pesquisados desta topologia.</EmptyState>
          )}
          {state?.services.map((s) => <LogHitGroup key={s.service} hits={s} term={term} />)}
        </Stack>
      </Grid.Col>
      <Grid.Col span={{ base: 12, lg: 4 }}>
        <ServiceLogList topologyId={topology.id} services={services} />
      </Grid.Col>
    </Grid>
  );
}
