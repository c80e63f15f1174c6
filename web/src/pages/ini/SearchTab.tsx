import { useRef, useState } from 'react';
import { Alert, Badge, Button, Group, Loader, Mark, Paper, SimpleGrid, Stack, Text, TextInput } from '@mantine/core';
import { searchIni, type SearchEvent } from '../../api/endpoints';
import { IconAlert, IconSearch, IconStop } from '../../components/icons';
import { EmptyState, FormError, TopologySelect, errorText } from '../../components/ui';
import { shortPath } from './compareModel';

type Match = Extract<SearchEvent, { type: 'match' }>;

function highlight(line: string, q: string) {
  const i = line.toLowerCase().indexOf(q);
  if (i < 0 || !q) return line;
  return (
    <>
      {line.slice(0, i)}
      <Mark>{line.slice(i, i + q.length)}</Mark>
      {line.slice(i + q.length)}
    </>
  );
}

export default function SearchTab() {
  const [tenant, setTenant] = useState<string | null>(null);
  const [q, setQ] = useState('');
  const [running, setRunning] = useState(false);
  const [done, setDone] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [matches, setMatches] = useState<Match[]>([]);
  const [notes, setNotes] = useState<string[]>([]);
  const [term, setTerm] = useState('');
  const abort = useRef<AbortController | null>(null);

  async function run() {
    if (!tenant || !q.trim()) return;
    abort.current?.abort();
    const ctrl = new AbortController();
    abort.current = ctrl;
    setRunning(true);
    setDone(false);
    setError(null);
    setMatches([]);
    setNotes([]);
    setTerm(q.trim().toLowerCase());
    // Batch the state updates: a broad word can produce hundreds of events a second.
    let pending: Match[] = [];
    let timer: ReturnType<typeof setTimeout> | null = null;
    const flush = () => {
      timer = null;
      const batch = pending;
      pending = [];
      setMatches((m) => m.concat(batch));
    };
    try {
      await searchIni(
        tenant,
        q.trim(),
        (e) => {
          if (e.type === 'match') {
            pending.push(e);
            timer ??= setTimeout(flush, 100);
          } else if (e.type === 'skipped') setNotes((n) => [...n, `${e.service}: ${e.reason}`]);
          else if (e.type === 'truncated') setNotes((n) => [...n, `${e.file}: ${e.message}`]);
          else if (e.type === 'done') setDone(true);
        },
        ctrl.signal,
      );
    } catch (e) {
      if (!ctrl.signal.aborted) setError(errorText(e));
    } finally {
      if (timer) clearTimeout(timer);
      flush();
      setRunning(false);
    }
  }

  const byFile = new Map<string, Match[]>();
  for (const m of matches) byFile.set(m.file, [...(byFile.get(m.file) ?? []), m]);

  return (
    <Stack>
      <Paper withBorder radius="md" p="md">
        <SimpleGrid cols={{ base: 1, sm: 3 }} spacing="sm">
          <TopologySelect value={tenant} onChange={setTenant} />
          <TextInput
            label="Palavra"
            placeholder="ex.: sourcepath ou 1234"
            value={q}
            onChange={(e) => setQ(e.currentTarget.value)}
            onKeyDown={(e) => e.key === 'Enter' && run()}
          />
          <Group align="flex-end">
            {running ? (
              <Button color="red" variant="light" leftSection={<IconStop size={14} />} onClick={() => abort.current?.abort()}>
                Interromper
              </Button>
            ) : (
              <Button leftSection={<IconSearch size={16} />} onClick={run} disabled={!tenant || !q.trim()}>
                Pesquisar
              </Button>
            )}
          </Group>
        </SimpleGrid>
      </Paper>
      {(running || done || matches.length > 0) && (
        <Group gap="xs">
          {running && <Loader size="xs" />}
          <Text size="sm" data-testid="search-status">
            {running ? 'Pesquisando…' : done ? 'Pesquisa concluída.' : 'Pesquisa interrompida.'} {matches.length} ocorrência(s) em {byFile.size}{' '}
            arquivo(s).
          </Text>
        </Group>
      )}
      <FormError error={error} title="A pesquisa falhou" />
      {notes.length > 0 && (
        <Alert color="yellow" variant="light" icon={<IconAlert />}>
          {notes.map((n) => (
            <Text key={n} size="sm">
              {n}
            </Text>
          ))}
        </Alert>
      )}
      {!running && !error && !matches.length && (
        <EmptyState title={done ? 'Nenhuma ocorrência' : 'Pesquise nos arquivos INI da topologia'}>
          {done
            ? `“${term}” não aparece em nenhum arquivo INI desta topologia.`
            : 'Os resultados aparecem à medida que cada arquivo é lido, com as linhas anteriores para dar contexto.'}
        </EmptyState>
      )}
      {[...byFile.entries()].map(([file, list]) => (
        <Paper key={file} withBorder radius="md" p="sm">
          <Group justify="space-between" mb="xs">
            <Text fw={600} size="sm" ff="monospace" title={file}>
              {shortPath(file)}
            </Text>
            <Group gap="xs">
              <Badge variant="light" tt="none">
                {list.length}
              </Badge>
              <Button size="compact-xs" variant="subtle" component="a" href={`#/ini?tab=editor&tenant=${encodeURIComponent(tenant ?? '')}&file=${encodeURIComponent(file)}`}>
                Abrir no editor
              </Button>
            </Group>
          </Group>
          <Stack gap={6}>
            {list.map((m) => (
              <Paper key={m.line} radius="sm" bg="var(--mantine-color-default-hover)" px="xs" py={4}>
                <pre style={{ margin: 0, fontSize: 12, whiteSpace: 'pre-wrap', wordBreak: 'break-all' }}>
                  {m.snippet.split('\n').map((line, i) => {
                    const no = m.contextStart + i;
                    const hit = no === m.line;
                    return (
                      <div key={i} style={{ opacity: hit ? 1 : 0.6 }}>
                        <span style={{ display: 'inline-block', width: 48, color: 'var(--mantine-color-dimmed)', userSelect: 'none' }}>{no}</span>
                        {hit ? highlight(line, term) : line}
                      </div>
                    );
                  })}
                </pre>
              </Paper>
            ))}
          </Stack>
        </Paper>
      ))}
    </Stack>
  );
}
