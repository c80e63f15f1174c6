import { Table } from '@mantine/core';
import type { SchedulableAction, ScheduledTask } from '../../api/endpoints';
import { TaskRow } from './TaskRow';

export function TaskTable({
  tenant,
  tasks,
  actions,
  onEdit,
}: {
  tenant: string;
  tasks: ScheduledTask[];
  actions: SchedulableAction[];
  onEdit: (t: ScheduledTask) => void;
}) {
  const labels = new Map(actions.map((a) => [a.action, a.label]));
  return (
    <Table.ScrollContainer minWidth={900}>
      <Table verticalSpacing="sm" highlightOnHover aria-label="Agendamentos">
        <Table.Thead>
          <Table.Tr>
            <Table.Th>Ação</Table.Th>
            <Table.Th>Quando</Table.Th>
            <Table.Th>Próximas execuções</Table.Th>
            <Table.Th>Situação</Table.Th>
            <Table.Th>Ativo</Table.Th>
            <Table.Th />
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {tasks.map((t) => (
            <TaskRow key={t.id} tenant={tenant} task={t} label={labels.get(t.action) ?? t.action} onEdit={() => onEdit(t)} />
          ))}
        </Table.Tbody>
      </Table>
    </Table.ScrollContainer>
  );
}
