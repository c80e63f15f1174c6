import { useState } from 'react';
import { Alert, Button, Drawer, Group, Loader, Paper, Skeleton, Stack, Table, Text } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { getIniBackup, listIniBackups, type IniBackup } from '../../api/endpoints';
import DiffView from '../../components/DiffView';
import { IconAlert } from '../../components/icons';
import { EmptyState, errorText, formatBytes } from '../../components/ui';
import { keys } from '../../api/keys';

export function BackupsDrawer({
  service,
  opened,
  onClose,
  current,
  onRestore,
}: {
  service: string;
  opened: boolean;
  onClose: () => void;
  current: string;
  onRestore: (text: string, file: string) => void;
}) {
  const list = useQuery({ queryKey: keys.iniBackups(service), queryFn: ({ signal }) => listIniBackups(service, signal), enabled: opened });
  const [viewing, setViewing] = useState<{ file: string; text: string | null; error?: string } | null>(null);
  async function open(b: IniBackup) {
    setViewing({ file: b.file, text: null });
    try {
      setViewing({ file: b.file, text: await getIniBackup(service, b.file) });
    } catch (e) {
      setViewing({ file: b.file, text: null, error: errorText(e) });
    }
  }
  const items = list.data ?? [];
  return (
    <Drawer opened={opened} onClose={onClose} position="right" size="xl" title={`Cópias de segurança · ${service}`}>
      <Stack>
        <Text size="sm" c="dimmed">
          Uma cópia é feita antes de cada gravação, inclusive das alterações feitas em todos os arquivos de uma vez. As mais recentes vêm
          primeiro. Abra uma cópia para comparar com o arquivo atual e restaurá-la no editor; a restauração só vale depois de salvar.
        </Text>
        {list.isPending ? (
          <Skeleton height={120} />
        ) : list.isError ? (
          <Alert color="red" variant="light" icon={<IconAlert />}>
            {errorText(list.error)}
          </Alert>
        ) : !items.length ? (
          <EmptyState title="Nenhuma cópia de segurança">As cópias aparecem aqui depois da primeira gravação do arquivo pelo Brimvale.</EmptyState>
        ) : (
          <Table fz="sm" highlightOnHover verticalSpacing={4}>
            <Table.Thead>
              <Table.Tr>
                <Table.Th>Data</Table.Th>
                <Table.Th>Tamanho</Table.Th>
                <Table.Th />
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {items.map((b) => (
                <Table.Tr key={b.file} bg={viewing?.file === b.file ? 'var(--mantine-color-default-hover)' : undefined}>
                  <Table.Td>
                    {b.date_time}
                    <Text size="xs" c="dimmed" ff="monospace">
                      {b.file}
                    </Text>
                    {b.file.endsWith('.bkp') && (
                      <Text size="xs" c="dimmed">
                        Conteúdo anterior à última gravação em vários arquivos
                      </Text>
                    )}
                  </Table.Td>
                  <Table.Td>{formatBytes(b.size)}</Table.Td>
                  <Table.Td>
                    <Button size="xs" variant="light" onClick={() => open(b)}>
                      Abrir
                    </Button>
                  </Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
        )}
        {viewing && (
          <Paper withBorder p="sm" radius="md">
            <Stack gap="sm">
              <Text fw={600} size="sm">
                {viewing.file} comparada ao arquivo atual
              </Text>
              {viewing.error ? (
                <Alert color="red" variant="light">
                  {viewing.error}
                </Alert>
              ) : viewing.text === null ? (
                <Loader size="sm" />
              ) : (
                <>
                  <DiffView before={current} after={viewing.text} maxHeight={360} />
                  <Group justify="flex-end">
                    <Button onClick={() => onRestore(viewing.text!, viewing.file)}>Restaurar esta cópia no editor</Button>
                  </Group>
                </>
              )}
            </Stack>
          </Paper>
        )}
      </Stack>
    </Drawer>
  );
}
