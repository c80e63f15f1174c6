import { useMemo, useState, type ReactNode } from 'react';
import { ActionIcon, Alert, Button, Card, Group, Skeleton, Stack, TextInput, Tooltip } from '@mantine/core';
import { useQueryClient } from '@tanstack/react-query';
import { strings, type Topology, type TopologyLink } from '../../api';
import { IconAlert, IconRefresh, IconSearch } from '../../components/icons';
import { EmptyState, ErrorAlert, PageHeader, errorText } from '../../components/ui';
import { useTopologies, useVisibleTopologies } from '../../hooks';
import { ResultsModal } from './ResultsModal';
import { TopologyPanel } from './TopologyPanel';
import { type TopologyView, type ResultsState } from './topologyView';
import { keys } from '../../api/keys';

function toView(t: Topology): TopologyView {
  const id = typeof t.id === 'string' ? t.id : String(t.id ?? '');
  return {
    id,
    name: typeof t.name === 'string' && t.name.trim() ? t.name : id || 'Sem nome',
    type: typeof t.topology_type === 'string' ? t.topology_type : '',
    environments: strings(t.environments),
    services: strings(t.services),
    alwaysOn: new Set(strings(t.services_always_on)),
    exclusive: new Set(strings(t.exclusive_mode_services)),
    links: (Array.isArray(t.links) ? t.links : [])
      .filter((l): l is TopologyLink & { url: string } => !!l && typeof l === 'object' && typeof l.url === 'string')
      // Only web addresses become links.
      .filter((l) => /^https?:\/\//i.test(l.url))
      .map((l) => ({ name: typeof l.name === 'string' && l.name ? l.name : l.url, url: l.url })),
  };
}

function matches(t: TopologyView, q: string) {
  return [t.name, t.id, ...t.environments, ...t.services].some((s) => s.toLowerCase().includes(q));
}

export default function TopologiesPage() {
  const query = useTopologies();
  const qc = useQueryClient();
  const [search, setSearch] = useState('');
  const [results, setResults] = useState<ResultsState | null>(null);
  const visible = useVisibleTopologies();
  const topologies = useMemo(
    () => (query.data ?? []).map(toView).filter((t) => !visible || visible.has(t.id)),
    [query.data, visible],
  );
  const q = search.trim().toLowerCase();
  const shown = q ? topologies.filter((t) => matches(t, q)) : topologies;

  let body: ReactNode;
  if (query.isPending) {
    body = (
      <Stack>
        {[0, 1].map((i) => (
          <Card key={i} padding="lg">
            <Skeleton height={20} width="40%" mb="md" />
            <Skeleton height={14} mb={8} />
            <Skeleton height={14} mb={8} />
            <Skeleton height={14} width="70%" />
          </Card>
        ))}
      </Stack>
    );
  } else if (query.isError && !query.data) {
    body = <ErrorAlert title="Não foi possível carregar as topologias" error={query.error} onRetry={() => query.refetch()} />;
  } else if (!topologies.length && query.data?.length) {
    body = (
      <EmptyState title="Nenhuma topologia liberada para você">
        Seu grupo ainda não tem o direito de ver nenhuma topologia. Peça a um administrador para concedê-lo em Usuários e permissões.
      </EmptyState>
    );
  } else if (!topologies.length) {
    body = (
      <EmptyState
        title="Nenhuma topologia cadastrada"
        action={
          <Button component="a" href="#/configuracao" variant="light" mt="sm">
            Cadastrar topologia
          </Button>
        }
      >
        Cadastre a primeira topologia em Configuração: seus serviços, ambientes e arquivos INI.
      </EmptyState>
    );
  } else if (!shown.length) {
    body = <EmptyState title="Nenhuma topologia encontrada">Nada corresponde a “{search.trim()}”. Tente outro termo.</EmptyState>;
  } else {
    body = (
      <Stack gap="lg">
        {shown.map((t, i) => (
          <TopologyPanel key={t.id || i} t={t} onResults={setResults} />
        ))}
      </Stack>
    );
  }

  return (
    <Stack gap="lg">
      <PageHeader
        title="Topologias"
        count={query.data ? topologies.length : undefined}
        description="Serviços de cada instalação Protheus com o estado ao vivo."
        actions={
          <Group gap="xs" wrap="nowrap" style={{ flex: '1 1 280px', maxWidth: 420 }}>
            <TextInput
              style={{ flex: 1 }}
              placeholder="Buscar por nome, ambiente ou serviço"
              aria-label="Buscar topologias"
              leftSection={<IconSearch size={16} />}
              value={search}
              onChange={(e) => setSearch(e.currentTarget.value)}
            />
            <Tooltip label="Atualizar">
              <ActionIcon
                variant="default"
                size={36}
                aria-label="Atualizar lista"
                onClick={() => {
                  query.refetch();
                  qc.invalidateQueries({ queryKey: keys.services.all() });
                }}
                loading={query.isFetching}
              >
                <IconRefresh />
              </ActionIcon>
            </Tooltip>
          </Group>
        }
      />
      {query.isError && query.data && (
        <Alert color="yellow" variant="light" icon={<IconAlert />}>
          Não foi possível atualizar a lista: {errorText(query.error)}
        </Alert>
      )}
      {body}

      <ResultsModal results={results} onClose={() => setResults(null)} />
    </Stack>
  );
}
