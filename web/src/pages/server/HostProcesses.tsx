import { useState } from 'react';
import { Badge, Button, Card, Group, SegmentedControl, Stack, Table, Text, TextInput, UnstyledButton } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { getHostServices, type ProcessRecord } from '../../api/endpoints';
import { IconSearch } from '../../components/icons';
import { EmptyState, QueryView } from '../../components/ui';
import { setHashParams, useHashParams } from '../../hooks';
import { ServiceDetailDrawer } from './ServiceDetailDrawer';
import { keys } from '../../api/keys';
import { hostStateLabel } from '../../lib/monitor';

export function HostProcesses() {
  const params = useHashParams();
  const [server, setServer] = useState(params.get('server') ?? '');
  const [asked, setAsked] = useState(params.get('server') ?? '');
  const [filter, setFilter] = useState('');
  const [kind, setKind] = useState('all');
  const [sort, setSort] = useState<'memory_mb' | 'cpu_percent' | 'name'>('memory_mb');
  const detail = params.get('service');
  const q = useQuery({ queryKey: keys.hostServices(asked), queryFn: ({ signal }) => getHostServices(asked, signal) });
  const list = (q.data?.services ?? [])
    .filter((p) => kind === 'all' || p.type === kind)
    .filter((p) => [p.name, p.display_name, p.username, p.executable_path].some((v) => (v ?? '').toLowerCase().includes(filter.toLowerCase())))
    .sort((a, b) => (sort === 'name' ? a.name.localeCompare(b.name) : (b[sort] ?? 0) - (a[sort] ?? 0)));
  const shown = list.slice(0, 300);
  const th = (key: typeof sort, label: string) => (
    <Table.Th>
      <UnstyledButton onClick={() => setSort(key)} fw={sort === key ? 700 : 500} fz="sm">
        {label}
        {sort === key ? ' ↓' : ''}
      </UnstyledButton>
    </Table.Th>
  );
  return (
    <Stack>
      <Group align="flex-end" gap="xs">
        <TextInput label="Servidor" description="Em branco: este servidor" placeholder="ex.: app02" value={server} onChange={(e) => setServer(e.currentTarget.value)} w={220} onKeyDown={(e) => e.key === 'Enter' && setAsked(server.trim())} />
        <Button onClick={() => setAsked(server.trim())} loading={q.isFetching}>
          Listar
        </Button>
        <TextInput placeholder="Filtrar por nome, usuário ou caminho" leftSection={<IconSearch size={14} />} value={filter} onChange={(e) => setFilter(e.currentTarget.value)} style={{ flex: 1, minWidth: 200 }} />
        <SegmentedControl
          value={kind}
          onChange={setKind}
          data={[
            { value: 'all', label: 'Todos' },
            { value: 'process', label: 'Processos' },
            { value: 'service', label: 'Serviços' },
          ]}
        />
      </Group>
      <QueryView
        query={q}
        errorTitle="Não foi possível listar o servidor"
        height={260}
        empty={!shown.length && <EmptyState title="Nada encontrado">Nenhum processo ou serviço corresponde ao filtro.</EmptyState>}
      >
        {() => (
            <Card padding={0}>
              <Table.ScrollContainer minWidth={760}>
                <Table striped highlightOnHover verticalSpacing={4} fz="sm">
                  <Table.Thead>
                    <Table.Tr>
                      {th('name', 'Nome')}
                      <Table.Th>Tipo</Table.Th>
                      <Table.Th>Situação</Table.Th>
                      <Table.Th>Usuário</Table.Th>
                      <Table.Th>PID</Table.Th>
                      {th('memory_mb', 'Memória (MB)')}
                      {th('cpu_percent', 'CPU %')}
                    </Table.Tr>
                  </Table.Thead>
                  <Table.Tbody>
                    {shown.map((p: ProcessRecord, i) => (
                      <Table.Tr key={`${p.type}-${p.pid ?? p.name}-${i}`} style={{ cursor: 'pointer' }} onClick={() => setHashParams({ service: p.name, server: asked || null })}>
                        <Table.Td>
                          <Text size="sm" fw={500}>
                            {p.name}
                          </Text>
                          {p.display_name && p.display_name !== p.name && (
                            <Text size="xs" c="dimmed" lineClamp={1}>
                              {p.display_name}
                            </Text>
                          )}
                        </Table.Td>
                        <Table.Td>
                          <Badge variant="light" color={p.type === 'service' ? 'grape' : 'gray'} tt="none">
                            {p.type === 'service' ? 'serviço' : 'processo'}
                          </Badge>
                        </Table.Td>
                        <Table.Td title={p.status}>{hostStateLabel(p.status)}</Table.Td>
                        <Table.Td>{p.username}</Table.Td>
                        <Table.Td>{p.pid ?? ''}</Table.Td>
                        <Table.Td>{p.memory_mb ? p.memory_mb.toLocaleString('pt-BR') : ''}</Table.Td>
                        <Table.Td>{p.cpu_percent ? p.cpu_percent.toLocaleString('pt-BR', { maximumFractionDigits: 1 }) : ''}</Table.Td>
                      </Table.Tr>
                    ))}
                  </Table.Tbody>
                </Table>
              </Table.ScrollContainer>
              {list.length > shown.length && (
                <Text size="xs" c="dimmed" p="xs">
                  Mostrando {shown.length} de {list.length}. Use o filtro para encontrar os demais.
                </Text>
              )}
            </Card>
        )}
      </QueryView>
      <ServiceDetailDrawer name={detail} server={params.get('server') ?? ''} onClose={() => setHashParams({ service: null })} />
    </Stack>
  );
}
