import { useState } from 'react';
import { Button, Group, Stack, Tooltip } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { getScheduledTasks, getSchedulableActions, type ScheduledTask } from '../../api/endpoints';
import { keys } from '../../api/keys';
import { IconPlus } from '../../components/icons';
import { EmptyState, PageHeader, QueryView, TopologySelect } from '../../components/ui';
import { setHashParams, useHashParams, useTopologies } from '../../hooks';
import { TaskModal } from './TaskModal';
import { TaskTable } from './TaskTable';

/** Tasks the server runs on its own clock, per topology. */
export default function SchedulerPage() {
  const params = useHashParams();
  const topologies = useTopologies();
  const first = (topologies.data ?? []).find((t) => typeof t.id === 'string')?.id ?? null;
  const tenant = params.get('tenant') ?? first;
  const actions = useQuery({ queryKey: keys.scheduler.actions(), queryFn: ({ signal }) => getSchedulableActions(signal), staleTime: Infinity });
  const tasks = useQuery({
    queryKey: keys.scheduler.tasks(tenant ?? ''),
    queryFn: ({ signal }) => getScheduledTasks(tenant!, signal),
    enabled: !!tenant,
    // The server's clock ticks every five seconds; status and last run follow it.
    refetchInterval: 5000,
  });
  const [editing, setEditing] = useState<{ task: ScheduledTask | null } | null>(null);
  const list = tasks.data ?? [];

  return (
    <Stack gap="lg">
      <PageHeader
        title="Agendamentos"
        description="Ações que o servidor executa sozinho: uma vez, a intervalos ou por expressão cron."
        count={tenant && tasks.data ? list.length : undefined}
        actions={
          <Group gap="xs" align="flex-end">
            <TopologySelect value={tenant} onChange={(v) => setHashParams({ tenant: v })} w={260} label={undefined} aria-label="Topologia" />
            <Tooltip label="Carregando as ações agendáveis" disabled={!!actions.data}>
              <Button leftSection={<IconPlus size={16} />} disabled={!tenant || !actions.data} onClick={() => setEditing({ task: null })}>
                Novo agendamento
              </Button>
            </Tooltip>
          </Group>
        }
      />
      <QueryView
        query={tenant ? tasks : topologies}
        errorTitle={tenant ? 'Não foi possível listar os agendamentos' : 'Não foi possível carregar as topologias'}
        height={200}
        keepData
        empty={
          !tenant ? (
            <EmptyState title="Nenhuma topologia cadastrada">Cadastre uma topologia em Configuração para agendar ações nela.</EmptyState>
          ) : (
            !list.length && (
              <EmptyState
                title="Nenhum agendamento nesta topologia"
                action={
                  actions.data && (
                    <Button variant="light" mt="sm" onClick={() => setEditing({ task: null })}>
                      Agendar uma ação
                    </Button>
                  )
                }
              >
                Agende paradas, reinícios, promoções, patches ou scripts para uma hora certa ou para repetir.
              </EmptyState>
            )
          )
        }
      >
        {() => tenant && <TaskTable tenant={tenant} tasks={list} actions={actions.data ?? []} onEdit={(task) => setEditing({ task })} />}
      </QueryView>
      {tenant && (
        <TaskModal
          opened={!!editing}
          task={editing?.task ?? null}
          tenant={tenant}
          actions={actions.data ?? []}
          onClose={() => setEditing(null)}
        />
      )}
    </Stack>
  );
}
