import { useState } from 'react';
import { ActionIcon, Button, Card, Code, Group, Stack, Table, Text, Tooltip } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { getSetupSettings } from '../../api/endpoints';
import { keys } from '../../api/keys';
import { IconEdit, IconPlus } from '../../components/icons';
import { QueryView } from '../../components/ui';
import { SetupKeyModal } from './SetupKeyModal';

/** The [setup] section of brimvale.ini: every key and value, changed one at a time. */
export function SetupSettings() {
  const settings = useQuery({ queryKey: keys.support.setup(), queryFn: ({ signal }) => getSetupSettings(signal) });
  const [editing, setEditing] = useState<{ key: string; value: string } | 'new' | null>(null);
  const entries = Object.entries(settings.data ?? {});

  return (
    <Card>
      <Stack gap="sm">
        <Group justify="space-between" align="flex-start" gap="sm">
          <Text size="sm" c="dimmed" maw={560}>
            Seção <Code>[setup]</Code> de brimvale.ini. O servidor relê as configurações ao gravar; porta e endereço só mudam depois de reiniciá-lo.
          </Text>
          <Button leftSection={<IconPlus size={16} />} variant="light" onClick={() => setEditing('new')} disabled={!settings.data}>
            Nova chave
          </Button>
        </Group>
        <QueryView query={settings} errorTitle="Não foi possível ler as configurações" height={240} keepData>
          {() => (
            <Table.ScrollContainer minWidth={360}>
              <Table verticalSpacing={4} highlightOnHover data-testid="setup-table">
                <Table.Thead>
                  <Table.Tr>
                    <Table.Th>Chave</Table.Th>
                    <Table.Th>Valor</Table.Th>
                    <Table.Th w={56}>
                      <span className="bv-visually-hidden">Editar</span>
                    </Table.Th>
                  </Table.Tr>
                </Table.Thead>
                <Table.Tbody>
                  {entries.map(([k, v]) => (
                    <Table.Tr key={k} data-setup-key={k}>
                      <Table.Td ff="monospace" fz="sm">
                        {k}
                      </Table.Td>
                      <Table.Td ff="monospace" fz="sm" style={{ wordBreak: 'break-all' }}>
                        {v === '' ? <Text c="dimmed" size="sm" span>(vazio)</Text> : v}
                      </Table.Td>
                      <Table.Td>
                        <Tooltip label="Editar">
                          <ActionIcon variant="subtle" aria-label={`Editar ${k}`} onClick={() => setEditing({ key: k, value: v })}>
                            <IconEdit size={16} />
                          </ActionIcon>
                        </Tooltip>
                      </Table.Td>
                    </Table.Tr>
                  ))}
                </Table.Tbody>
              </Table>
            </Table.ScrollContainer>
          )}
        </QueryView>
      </Stack>
      <SetupKeyModal editing={editing} existing={entries.map(([k]) => k)} onClose={() => setEditing(null)} />
    </Card>
  );
}
