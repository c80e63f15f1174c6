import { useState } from 'react';
import { Button, Grid, NavLink, Paper, Stack, Text } from '@mantine/core';
import { useQueryClient } from '@tanstack/react-query';
import { type Topology } from '../../api';
import { reorderTopologies } from '../../api/endpoints';
import { IconPlus } from '../../components/icons';
import { SortableList } from '../../components/SortableList';
import { EmptyState, PageHeader, QueryView, notifyError, notifyOk } from '../../components/ui';
import { setHashParams, useHashParams, useIsAdmin, useTopologies } from '../../hooks';
import { NewTopologyModal } from './NewTopologyModal';
import { TopologyEditor } from './TopologyEditor';
import { str } from './configModel';
import { keys } from '../../api/keys';

export default function ConfigPage() {
  const list = useTopologies();
  const qc = useQueryClient();
  const params = useHashParams();
  const isAdmin = useIsAdmin();
  const readOnly = isAdmin === false;
  const [creating, setCreating] = useState(false);
  const topologies = (list.data ?? []).filter((t) => typeof t.id === 'string' && t.id);
  const selected = params.get('id') ?? topologies[0]?.id ?? null;
  const select = (id: string | null) => setHashParams({ id });

  async function reorder(next: Topology[]) {
    const previous = list.data;
    qc.setQueryData<Topology[]>(keys.topologies(), [...next, ...(previous ?? []).filter((t) => !next.includes(t))]);
    try {
      await reorderTopologies(next.map((t) => t.id));
      notifyOk('Nova ordem das topologias salva.');
    } catch (e) {
      qc.setQueryData(keys.topologies(), previous);
      notifyError(e, 'Não foi possível reordenar');
    } finally {
      qc.invalidateQueries({ queryKey: keys.topologies() });
    }
  }

  return (
    <Stack gap="lg">
      <PageHeader
        title="Configuração"
        description={readOnly ? 'Somente administradores alteram o cadastro; você pode consultá-lo.' : 'Cadastro das topologias: serviços, ambientes, arquivos INI, compilador e Git.'}
        actions={
          !readOnly && (
            <Button leftSection={<IconPlus size={16} />} onClick={() => setCreating(true)}>
              Nova topologia
            </Button>
          )
        }
      />
      <QueryView
        query={list}
        errorTitle="Não foi possível carregar o cadastro"
        height={200}
        keepData
        empty={
          !topologies.length && (
            <EmptyState
              title="Nenhuma topologia cadastrada"
              action={
                !readOnly && (
                  <Button mt="sm" leftSection={<IconPlus size={16} />} onClick={() => setCreating(true)}>
                    Criar a primeira topologia
                  </Button>
                )
              }
            >
              Uma topologia reúne os serviços, ambientes e arquivos INI de uma instalação Protheus.
            </EmptyState>
          )
        }
      >
        {() => (
            <Grid gutter="lg">
              <Grid.Col span={{ base: 12, md: 4, lg: 3 }}>
                <Paper withBorder radius="md" p="sm">
                  <Text size="xs" fw={600} c="dimmed" className="bv-section-label" mb="xs">
                    Topologias {readOnly ? '' : '· arraste para reordenar'}
                  </Text>
                  <SortableList
                    items={topologies}
                    getKey={(t) => t.id}
                    label={(t) => str(t.name) || t.id}
                    disabled={readOnly}
                    onReorder={reorder}
                    render={(t) => (
                      <NavLink
                        component="button"
                        label={str(t.name) || t.id}
                        description={t.id}
                        active={t.id === selected}
                        onClick={() => select(t.id)}
                        px={6}
                        py={2}
                        style={{ borderRadius: 'var(--mantine-radius-sm)' }}
                      />
                    )}
                  />
                </Paper>
              </Grid.Col>
              <Grid.Col span={{ base: 12, md: 8, lg: 9 }}>
                {selected && topologies.some((t) => t.id === selected) ? (
                  <TopologyEditor key={selected} id={selected} readOnly={readOnly} onDeleted={() => select(null)} />
                ) : (
                  <EmptyState title="Topologia não encontrada">Escolha uma topologia na lista.</EmptyState>
                )}
              </Grid.Col>
            </Grid>
        )}
      </QueryView>
      <NewTopologyModal
        opened={creating}
        onClose={() => setCreating(false)}
        onCreated={(id) => {
          setCreating(false);
          qc.invalidateQueries({ queryKey: keys.topologies() });
          select(id);
        }}
      />
    </Stack>
  );
}
