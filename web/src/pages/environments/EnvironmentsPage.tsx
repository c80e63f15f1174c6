import { useState } from 'react';
import { Autocomplete, Button, Grid, Group, NavLink, Paper, Stack } from '@mantine/core';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { strings } from '../../api';
import { getEnvTypes } from '../../api/endpoints';
import { IconLayers, IconPlus } from '../../components/icons';
import { EmptyState, PageHeader, QueryView, TopologySelect } from '../../components/ui';
import { setHashParams, useHashParams, useTopologies } from '../../hooks';
import { EnvironmentDetail } from './EnvironmentDetail';
import { NewEnvironmentModal } from './NewEnvironmentModal';
import { envType } from './environmentModel';
import { keys } from '../../api/keys';

export default function EnvironmentsPage() {
  const params = useHashParams();
  const topologies = useTopologies();
  const qc = useQueryClient();
  const first = (topologies.data ?? []).find((t) => typeof t.id === 'string')?.id ?? null;
  const tenant = params.get('tenant') ?? first;
  const rec = (topologies.data ?? []).find((t) => t.id === tenant);
  const envs = strings(rec?.environments);
  const env = params.get('env') && envs.includes(params.get('env')!) ? params.get('env')! : envs[0] ?? null;
  const types = useQuery({ queryKey: keys.envTypes(tenant), queryFn: ({ signal }) => getEnvTypes(tenant!, signal), enabled: !!tenant });
  const [creating, setCreating] = useState(false);
  const [filter, setFilter] = useState('');

  return (
    <Stack gap="lg">
      <PageHeader
        title="Ambientes"
        description="Situação, tipo e propriedades de cada ambiente Protheus, e criação de novos ambientes."
        actions={
          <Group gap="xs" align="flex-end">
            <TopologySelect value={tenant} onChange={(v) => setHashParams({ tenant: v, env: null })} w={260} label={undefined} aria-label="Topologia" />
            <Button leftSection={<IconPlus size={16} />} disabled={!tenant || !envs.length} onClick={() => setCreating(true)}>
              Novo ambiente
            </Button>
          </Group>
        }
      />
      <QueryView
        query={topologies}
        errorTitle="Não foi possível carregar as topologias"
        height={240}
        empty={
          !tenant ? (
            <EmptyState title="Nenhuma topologia cadastrada">Cadastre uma topologia em Configuração para administrar seus ambientes.</EmptyState>
          ) : (
            !envs.length && (
              <EmptyState title="Nenhum ambiente nesta topologia" action={<Button component="a" href={`#/configuracao?id=${encodeURIComponent(tenant)}`} variant="light" mt="sm">Cadastrar ambientes</Button>}>
                Inclua os ambientes no cadastro da topologia (ou detecte-os nos arquivos INI).
              </EmptyState>
            )
          )
        }
      >
        {() => tenant && (
            <Grid gutter="lg">
              <Grid.Col span={{ base: 12, md: 3 }}>
              <Paper withBorder radius="md" p="xs">
                {envs.length > 8 && <Autocomplete size="xs" mb="xs" placeholder="Filtrar" data={[]} value={filter} onChange={setFilter} />}
                <Stack gap={2}>
                  {envs
                    .filter((e) => e.toLowerCase().includes(filter.toLowerCase()))
                    .map((e) => {
                      const t = envType(types.data, e);
                      return (
                        <NavLink
                          key={e}
                          label={e}
                          leftSection={<IconLayers size={16} />}
                          description={t?.label}
                          active={e === env}
                          onClick={() => setHashParams({ tenant, env: e })}
                          style={{ borderRadius: 'var(--mantine-radius-sm)' }}
                        />
                      );
                    })}
                </Stack>
              </Paper>
              </Grid.Col>
              <Grid.Col span={{ base: 12, md: 9 }}>
                {env && (
                  <EnvironmentDetail
                    key={tenant + env}
                    tenant={tenant}
                    env={env}
                    types={types.data}
                    onRemoved={() => setHashParams({ tenant, env: null })}
                  />
                )}
              </Grid.Col>
            </Grid>
        )}
      </QueryView>
      {tenant && (
        <NewEnvironmentModal
          tenant={tenant}
          envs={envs}
          opened={creating}
          onClose={() => setCreating(false)}
          onCreated={(e) => {
            setCreating(false);
            qc.invalidateQueries({ queryKey: keys.topologies() });
            qc.invalidateQueries({ queryKey: keys.envTypes(tenant) });
            setHashParams({ tenant, env: e });
          }}
        />
      )}
    </Stack>
  );
}
