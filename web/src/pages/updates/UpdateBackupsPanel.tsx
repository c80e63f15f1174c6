import { useState } from 'react';
import { Button, Group, Stack, Table, Text } from '@mantine/core';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { deleteUpdateBackups, getUpdateBackups } from '../../api/endpoints';
import { keys } from '../../api/keys';
import { QueryView, TopologySelect, confirm, formatBytes, notifyError, notifyOk } from '../../components/ui';

/** The backups earlier updates left beside the topology's compiler; remove one or all. */
export default function UpdateBackupsPanel() {
  const qc = useQueryClient();
  const [topology, setTopology] = useState<string | null>(null);
  const backups = useQuery({
    queryKey: keys.binaryUpdate.backups(topology ?? ''),
    queryFn: ({ signal }) => getUpdateBackups(topology!, signal),
    enabled: !!topology,
  });
  const remove = useMutation({
    mutationFn: (name?: string) => deleteUpdateBackups(topology!, name),
    onSuccess: (a) => notifyOk(a.message),
    onError: (e) => notifyError(e, 'Falha ao eliminar'),
    onSettled: () => qc.invalidateQueries({ queryKey: keys.binaryUpdate.backups(topology ?? '') }),
  });

  async function removeOne(name?: string) {
    const ok = await confirm({
      title: name ? 'Eliminar backup' : 'Eliminar todos os backups',
      message: name
        ? `Eliminar o backup ${name}? Os arquivos guardados nele não poderão mais ser restaurados.`
        : 'Eliminar todos os backups de atualização desta topologia?',
      confirm: 'Eliminar',
      danger: true,
    });
    if (ok) remove.mutate(name);
  }

  const list = backups.data ?? [];
  return (
    <Stack gap="md">
      <TopologySelect value={topology} onChange={setTopology} />
      {topology && (
        <QueryView
          query={backups}
          errorTitle="Falha ao listar os backups"
          height={120}
          empty={list.length === 0 ? <Text c="dimmed">Nenhum backup de atualização.</Text> : undefined}
        >
          {() => (
            <Stack gap="sm">
              <Table striped aria-label="Backups de atualização">
                <Table.Thead>
                  <Table.Tr>
                    <Table.Th>Backup</Table.Th>
                    <Table.Th>Modificado</Table.Th>
                    <Table.Th>Tamanho</Table.Th>
                    <Table.Th />
                  </Table.Tr>
                </Table.Thead>
                <Table.Tbody>
                  {list.map((b) => (
                    <Table.Tr key={b.name}>
                      <Table.Td ff="monospace">{b.name}</Table.Td>
                      <Table.Td>{b.modified || '—'}</Table.Td>
                      <Table.Td>{formatBytes(b.size_bytes)}</Table.Td>
                      <Table.Td>
                        <Button size="xs" variant="subtle" color="red" onClick={() => removeOne(b.name)} disabled={remove.isPending}>
                          Eliminar
                        </Button>
                      </Table.Td>
                    </Table.Tr>
                  ))}
                </Table.Tbody>
              </Table>
              <Group>
                <Button color="red" variant="light" onClick={() => removeOne()} loading={remove.isPending}>
                  Eliminar todos
                </Button>
              </Group>
            </Stack>
          )}
        </QueryView>
      )}
    </Stack>
  );
}
