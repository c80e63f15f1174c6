import { useState } from 'react';
import { Group, Switch, Table, Text, Tooltip } from '@mantine/core';
import { useQueryClient } from '@tanstack/react-query';
import { deleteScheduledTask, toggleScheduledTask, type ScheduledTask } from '../../api/endpoints';
import { keys } from '../../api/keys';
import { IconLock } from '../../components/icons';
import { RowActions, notifyError, notifyOk } from '../../components/ui';
import { useIsAdmin, useTopologyRights } from '../../hooks';
import { actionBlock, browserZone, scheduleInWords } from '../../lib/schedule';
import { NextRunsCell } from './NextRunsCell';
import { TaskStatusCell } from './TaskStatusCell';

/** What the task acts on, from its payload. */
function target(t: ScheduledTask): string {
  const p = t.payload ?? {};
  const s = (k: string) => (typeof p[k] === 'string' ? (p[k] as string) : '');
  const dests = Array.isArray(p.destinations) ? p.destinations.map(String) : [];
  if (s('service')) return `Serviço ${s('service')}`;
  if (t.action === '/promote') return `${s('origin') || '?'} → ${s('destination') || dests.join(', ') || '?'}`;
  if (s('script_path')) return s('script_path');
  const files = (t.files ?? []).map((f) => f.name).join(', ');
  if (s('environment')) return `Ambiente ${s('environment')}${files ? ` · ${files}` : ''}`;
  return 'Toda a topologia';
}

export function TaskRow({ tenant, task, label, onEdit }: { tenant: string; task: ScheduledTask; label: string; onEdit: () => void }) {
  const qc = useQueryClient();
  const isAdmin = useIsAdmin();
  const rights = useTopologyRights(tenant);
  const [busy, setBusy] = useState(false);
  const blocked = actionBlock(task.action, { isAdmin, operateServices: rights.operateServices });
  const refresh = () => qc.invalidateQueries({ queryKey: keys.scheduler.all() });

  async function toggle() {
    setBusy(true);
    try {
      const r = await toggleScheduledTask(task.id);
      notifyOk(r.active ? `Agendamento "${label}" ativado.` : `Agendamento "${label}" desativado.`);
    } catch (e) {
      notifyError(e, 'Não foi possível mudar o agendamento');
    } finally {
      setBusy(false);
      refresh();
    }
  }

  async function remove() {
    try {
      const r = await deleteScheduledTask(task.id);
      notifyOk(`Agendamento "${label}" excluído.`, r?.message);
    } catch (e) {
      notifyError(e, 'Não foi possível excluir o agendamento');
    } finally {
      refresh();
    }
  }

  return (
    <Table.Tr data-task={task.id} data-action={task.action}>
      <Table.Td>
        <Text size="sm" fw={600}>
          {label}
        </Text>
        <Text size="xs" c="dimmed">
          {target(task)}
        </Text>
      </Table.Td>
      <Table.Td>
        <Text size="sm">{scheduleInWords(task.schedule, browserZone())}</Text>
        <Text size="xs" c="dimmed">
          por {task.user}
        </Text>
      </Table.Td>
      <Table.Td>
        <NextRunsCell task={task} />
      </Table.Td>
      <Table.Td>
        <TaskStatusCell task={task} />
      </Table.Td>
      <Table.Td>
        <Tooltip label={blocked} disabled={!blocked}>
          <Group gap={4} wrap="nowrap">
            <Switch
              checked={task.active}
              onChange={toggle}
              disabled={busy || !!blocked}
              aria-label={`Ativo: ${label}`}
            />
            {blocked && <IconLock size={14} />}
          </Group>
        </Tooltip>
      </Table.Td>
      <Table.Td>
        {blocked ? (
          <Text size="xs" c="dimmed" maw={160}>
            {blocked}
          </Text>
        ) : (
          <RowActions
            editLabel={`Editar ${label}`}
            onEdit={onEdit}
            removeLabel={`Excluir ${label}`}
            ask={{
              title: 'Excluir agendamento',
              message: (
                <Text size="sm">
                  Excluir o agendamento <b>{label}</b> ({scheduleInWords(task.schedule, browserZone())})? Os arquivos guardados com ele também serão
                  apagados.
                </Text>
              ),
              confirm: 'Excluir',
            }}
            onRemove={remove}
          />
        )}
      </Table.Td>
    </Table.Tr>
  );
}
