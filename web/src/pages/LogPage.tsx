import { useEffect, useState } from 'react';
import {
  ActionIcon,
  Badge,
  Button,
  Card,
  Code,
  Drawer,
  Group,
  Loader,
  Pagination,
  RingProgress,
  ScrollArea,
  SegmentedControl,
  Select,
  SimpleGrid,
  Skeleton,
  Stack,
  Table,
  Text,
  TextInput,
  Title,
} from '@mantine/core';
import { useDebouncedValue } from '@mantine/hooks';
import { keepPreviousData, useQuery, useQueryClient } from '@tanstack/react-query';
import { deleteLog, getExecutiveStats, getLogs, type LogFilters, type LogRow } from '../api/endpoints';
import { ColumnChart, HBarList } from '../components/charts';
import { IconRefresh, IconTrash, IconX } from '../components/icons';
import { EmptyState, ErrorAlert, PageHeader, PageTabs, QueryView, confirm, notifyError, notifyOk } from '../components/ui';
import { setHashParams, useHashParams, useIsAdmin, useTopologies } from '../hooks';

const RESULT_COLOR: Record<string, string> = { Success: 'teal', Failed: 'red', 'In Progress': 'yellow' };
const RESULT_LABEL: Record<string, string> = { Success: 'Sucesso', Failed: 'Falhou', 'In Progress': 'Em andamento' };

function ResultBadge({ result }: { result: string | null }) {
  const r = result ?? '';
  return (
    <Badge variant="light" color={RESULT_COLOR[r] ?? 'gray'} tt="none" leftSection={r === 'In Progress' ? <Loader size={8} color="currentColor" /> : undefined}>
      {RESULT_LABEL[r] ?? (r || '—')}
    </Badge>
  );
}

const FILTER_FIELDS: { key: keyof LogFilters; label: string; placeholder: string }[] = [
  { key: 'user', label: 'Usuário', placeholder: 'admin' },
  { key: 'tenant', label: 'Topologia', placeholder: 'Produção' },
  { key: 'action', label: 'Ação', placeholder: 'Edit INI' },
  { key: 'service', label: 'Serviço', placeholder: 'INI Edit' },
  { key: 'origin', label: 'Origem', placeholder: 'appserver.ini' },
  { key: 'destination', label: 'Destino', placeholder: '' },
  { key: 'date', label: 'Data', placeholder: 'AAAA-MM-DD' },
];

function LogDetail({ row, onClose, isAdmin }: { row: LogRow | null; onClose: () => void; isAdmin: boolean | undefined }) {
  const qc = useQueryClient();
  const fields: [string, unknown][] = row
    ? [
        ['Início', `${row.date} ${row.time}`],
        ['Fim', row.finish_date ? `${row.finish_date} ${row.finish_time ?? ''}` : '—'],
        ['Usuário', row.user],
        ['Topologia', row.tenant],
        ['Serviço', row.service],
        ['Ação', row.action],
        ['Origem', row.origin],
        ['Destino', row.destination],
        ['Topologia de origem', row.origin_tenant],
        ['Topologia de destino', row.destination_tenant],
      ]
    : [];
  return (
    <Drawer opened={row !== null} onClose={onClose} position="right" size="lg" title={row ? `Registro #${row.id}` : ''}>
      {row && (
        <Stack>
          <ResultBadge result={row.result} />
          <Table fz="sm" verticalSpacing={4}>
            <Table.Tbody>
              {fields
                .filter(([, v]) => v !== null && v !== '' && v !== undefined)
                .map(([k, v]) => (
                  <Table.Tr key={k}>
                    <Table.Th w={170}>{k}</Table.Th>
                    <Table.Td style={{ wordBreak: 'break-all' }}>{String(v)}</Table.Td>
                  </Table.Tr>
                ))}
            </Table.Tbody>
          </Table>
          <Text fw={600} size="sm">
            Detalhes
          </Text>
          <Code block style={{ whiteSpace: 'pre-wrap', wordBreak: 'break-word' }} data-testid="log-detail">
            {row.log_result || '(sem detalhes)'}
          </Code>
          {isAdmin && (
            <Button
              variant="subtle"
              color="red"
              leftSection={<IconTrash size={16} />}
              style={{ alignSelf: 'flex-start' }}
              onClick={async () => {
                if (!(await confirm({ title: 'Excluir registro', message: `Excluir o registro #${row.id} do log?`, confirm: 'Excluir', danger: true }))) return;
                try {
                  notifyOk((await deleteLog(row.id)).message);
                  onClose();
                } catch (e) {
                  notifyError(e);
                }
                qc.invalidateQueries({ queryKey: ['logs'] });
              }}
            >
              Excluir registro
            </Button>
          )}
        </Stack>
      )}
    </Drawer>
  );
}

function LogTable() {
  const params = useHashParams();
  const isAdmin = useIsAdmin();
  const [filters, setFilters] = useState<LogFilters>(() => Object.fromEntries(FILTER_FIELDS.map((f) => [f.key, params.get(f.key) ?? ''])));
  const [result, setResult] = useState<string>(params.get('result') ?? '');
  const [debounced] = useDebouncedValue(filters, 350);
  const [page, setPage] = useState(1);
  const [perPage, setPerPage] = useState('18');
  const [open, setOpen] = useState<LogRow | null>(null);
  useEffect(() => setPage(1), [debounced, result, perPage]);
  useEffect(() => setHashParams({ ...debounced, result }), [debounced, result]);
  const all: LogFilters = { ...debounced, result };
  const q = useQuery({
    queryKey: ['logs', page, perPage, all],
    queryFn: ({ signal }) => getLogs(page, Number(perPage), all, signal),
    placeholderData: keepPreviousData,
    staleTime: 5_000,
  });
  const rows = q.data?.logs ?? [];
  const active = Object.values(all).some((v) => v?.trim());

  return (
    <Stack>
      <Card padding="md">
        <SimpleGrid cols={{ base: 1, xs: 2, md: 4 }} spacing="sm">
          <Select
            label="Resultado"
            data={[
              { value: '', label: 'Todos' },
              { value: 'Success', label: 'Sucesso' },
              { value: 'Failed', label: 'Falhou' },
              { value: 'In Progress', label: 'Em andamento' },
            ]}
            value={result}
            onChange={(v) => setResult(v ?? '')}
            allowDeselect={false}
          />
          {FILTER_FIELDS.map((f) => (
            <TextInput
              key={f.key}
              label={f.label}
              placeholder={f.placeholder}
              value={filters[f.key] ?? ''}
              onChange={(e) => setFilters({ ...filters, [f.key]: e.currentTarget.value })}
              rightSection={
                filters[f.key] ? (
                  <ActionIcon size="sm" variant="subtle" color="gray" aria-label={`Limpar ${f.label}`} onClick={() => setFilters({ ...filters, [f.key]: '' })}>
                    <IconX size={12} />
                  </ActionIcon>
                ) : undefined
              }
            />
          ))}
        </SimpleGrid>
        <Group justify="space-between" mt="sm">
          <Text size="xs" c="dimmed">
            Os filtros procuram o texto em qualquer parte do campo, sem diferenciar maiúsculas.
          </Text>
          <Group gap="xs">
            {active && (
              <Button
                size="xs"
                variant="subtle"
                onClick={() => {
                  setFilters({});
                  setResult('');
                }}
              >
                Limpar filtros
              </Button>
            )}
            <ActionIcon variant="default" aria-label="Atualizar" onClick={() => q.refetch()} loading={q.isFetching}>
              <IconRefresh size={16} />
            </ActionIcon>
          </Group>
        </Group>
      </Card>

      <QueryView
        query={q}
        errorTitle="Não foi possível ler o log"
        height={300}
        keepData
        empty={
          !rows.length && (
            <EmptyState title={active ? 'Nenhum registro com esses filtros' : 'O log está vazio'}>
              {active ? 'Afrouxe ou limpe os filtros para ver mais registros.' : 'Cada operação feita no Brimvale aparece aqui com quem fez, onde e o resultado.'}
            </EmptyState>
          )
        }
      >
        {() => (
            <Card padding={0}>
              <Table.ScrollContainer minWidth={860}>
                <Table striped highlightOnHover verticalSpacing={6} fz="sm" style={{ opacity: q.isPlaceholderData ? 0.6 : 1 }}>
                  <Table.Thead>
                    <Table.Tr>
                      <Table.Th>#</Table.Th>
                      <Table.Th>Data</Table.Th>
                      <Table.Th>Usuário</Table.Th>
                      <Table.Th>Topologia</Table.Th>
                      <Table.Th>Ação</Table.Th>
                      <Table.Th>Origem</Table.Th>
                      <Table.Th>Resultado</Table.Th>
                    </Table.Tr>
                  </Table.Thead>
                  <Table.Tbody>
                    {rows.map((r) => (
                      <Table.Tr key={r.id} onClick={() => setOpen(r)} style={{ cursor: 'pointer' }} data-log-id={r.id}>
                        <Table.Td c="dimmed">{r.id}</Table.Td>
                        <Table.Td style={{ whiteSpace: 'nowrap' }}>
                          {r.date} {r.time}
                        </Table.Td>
                        <Table.Td>{r.user}</Table.Td>
                        <Table.Td>{r.tenant}</Table.Td>
                        <Table.Td>
                          <Text size="sm" lineClamp={1}>
                            {r.action}
                          </Text>
                          {r.service && (
                            <Text size="xs" c="dimmed" lineClamp={1}>
                              {r.service}
                            </Text>
                          )}
                        </Table.Td>
                        <Table.Td maw={280}>
                          <Text size="xs" ff="monospace" lineClamp={1} title={r.origin ?? ''}>
                            {r.origin}
                          </Text>
                        </Table.Td>
                        <Table.Td>
                          <ResultBadge result={r.result} />
                        </Table.Td>
                      </Table.Tr>
                    ))}
                  </Table.Tbody>
                </Table>
              </Table.ScrollContainer>
            </Card>
        )}
      </QueryView>
      {q.data && q.data.totalPages > 0 && (
        <Group justify="space-between">
          <Group gap="xs">
            <Text size="sm" c="dimmed">
              Página {q.data.page} de {q.data.totalPages}
            </Text>
            <Select size="xs" w={110} data={['18', '50', '100']} value={perPage} onChange={(v) => setPerPage(v ?? '18')} aria-label="Registros por página" allowDeselect={false} />
          </Group>
          <Pagination total={q.data.totalPages} value={page} onChange={setPage} size="sm" siblings={1} />
        </Group>
      )}
      <LogDetail row={open} onClose={() => setOpen(null)} isAdmin={isAdmin} />
    </Stack>
  );
}

function Stats() {
  const [days, setDays] = useState('30');
  const [tenant, setTenant] = useState<string | null>('');
  const topologies = useTopologies();
  const q = useQuery({
    queryKey: ['exec-stats', days, tenant],
    queryFn: ({ signal }) => getExecutiveStats(Number(days), tenant ?? '', signal),
    placeholderData: keepPreviousData,
  });
  const s = q.data;
  const tenants = [
    { value: '', label: 'Todas as topologias' },
    ...(topologies.data ?? []).map((t) => ({ value: typeof t.name === 'string' ? t.name : String(t.id), label: typeof t.name === 'string' ? t.name : String(t.id) })),
  ];
  const failed = s?.actions.reduce((a, x) => a + x.failed, 0) ?? 0;
  const success = s?.actions.reduce((a, x) => a + x.success, 0) ?? 0;
  const rate = Math.round((s?.success_rate ?? 1) * 1000) / 10;

  return (
    <Stack>
      <Group justify="space-between" align="flex-end">
        <SegmentedControl
          value={days}
          onChange={setDays}
          data={[
            { value: '7', label: '7 dias' },
            { value: '30', label: '30 dias' },
            { value: '90', label: '90 dias' },
            { value: '365', label: '1 ano' },
          ]}
        />
        <Select data={tenants} value={tenant} onChange={setTenant} w={260} aria-label="Topologia" allowDeselect={false} />
      </Group>
      {q.isError && !s ? (
        <ErrorAlert title="Não foi possível calcular as estatísticas" error={q.error} onRetry={() => q.refetch()} />
      ) : !s ? (
        <Skeleton height={300} />
      ) : (
        <Stack style={{ opacity: q.isPlaceholderData ? 0.6 : 1 }}>
          <SimpleGrid cols={{ base: 1, sm: 3 }}>
            <Card padding="lg">
              <Text size="xs" c="dimmed" className="bv-section-label" fw={600}>
                Operações
              </Text>
              <Title order={2}>{s.total_ops.toLocaleString('pt-BR')}</Title>
              <Text size="xs" c="dimmed">
                desde {s.since}
              </Text>
            </Card>
            <Card padding="lg">
              <Group wrap="nowrap">
                <RingProgress
                  size={84}
                  thickness={9}
                  roundCaps
                  sections={[{ value: rate, color: rate >= 90 ? 'teal' : rate >= 70 ? 'yellow' : 'red' }]}
                  label={
                    <Text ta="center" fw={700} size="sm">
                      {rate.toLocaleString('pt-BR')}%
                    </Text>
                  }
                />
                <div>
                  <Text size="xs" c="dimmed" className="bv-section-label" fw={600}>
                    Taxa de sucesso
                  </Text>
                  <Text size="sm">
                    {success} com sucesso · {failed} com falha
                  </Text>
                </div>
              </Group>
            </Card>
            <Card padding="lg">
              <Text size="xs" c="dimmed" className="bv-section-label" fw={600}>
                Usuário mais ativo
              </Text>
              <Title order={3}>{s.top_users[0]?.user ?? '—'}</Title>
              <Text size="xs" c="dimmed">
                {s.top_users[0] ? `${s.top_users[0].total} operações` : 'Nenhuma operação no período'}
              </Text>
            </Card>
          </SimpleGrid>
          <Card padding="lg">
            <Text fw={600} mb="sm">
              Operações por dia
            </Text>
            <ColumnChart
              label="Operações por dia"
              data={s.daily.map((d) => ({ label: d.date.slice(5).split('-').reverse().join('/'), value: d.total, title: `${d.date}: ${d.total}` }))}
            />
          </Card>
          <SimpleGrid cols={{ base: 1, md: 2 }}>
            <Card padding="lg">
              <Group justify="space-between" mb="sm">
                <Text fw={600}>Por tipo de operação</Text>
                <Group gap="xs">
                  <Badge color="teal" variant="dot" tt="none">
                    sucesso
                  </Badge>
                  <Badge color="red" variant="dot" tt="none">
                    falha
                  </Badge>
                </Group>
              </Group>
              <HBarList
                data={s.actions.map((a) => ({
                  label: a.label,
                  value: a.total,
                  parts: [
                    { value: a.success, color: 'teal', label: 'Sucesso' },
                    { value: a.failed, color: 'red', label: 'Falha' },
                    { value: a.total - a.success - a.failed, color: 'yellow', label: 'Outros' },
                  ],
                }))}
              />
            </Card>
            <Card padding="lg">
              <Text fw={600} mb="sm">
                Usuários que mais operaram
              </Text>
              {s.top_users.length ? (
                <HBarList data={s.top_users.map((u) => ({ label: u.user, value: u.total }))} />
              ) : (
                <Text size="sm" c="dimmed">
                  Nenhuma operação no período.
                </Text>
              )}
            </Card>
          </SimpleGrid>
          <Text size="xs" c="dimmed">
            Contam promoções, patches, atualizações de dicionário, compilações, rollbacks e geração de compiladores.
          </Text>
        </Stack>
      )}
    </Stack>
  );
}

export default function LogPage() {
  const params = useHashParams();
  const tab = params.get('tab') === 'estatisticas' ? 'estatisticas' : 'registros';
  const setTab = (t: string | null) => setHashParams({ tab: t === 'estatisticas' ? t : null });
  return (
    <Stack gap="lg">
      <PageHeader title="Log de ações" description="Quem fez o quê, onde, quando e com que resultado." />
      <PageTabs
        value={tab}
        onChange={setTab}
        tabs={[
          {
            value: 'registros',
            label: 'Registros',
            panel: (
              <ScrollArea.Autosize>
                <LogTable />
              </ScrollArea.Autosize>
            ),
          },
          { value: 'estatisticas', label: 'Estatísticas', panel: <Stats /> },
        ]}
      />
    </Stack>
  );
}
