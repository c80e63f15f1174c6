import { useEffect, useMemo, useState } from 'react';
import { ActionIcon, Button, Card, Group, Pagination, Select, SimpleGrid, Stack, Table, Text, TextInput } from '@mantine/core';
import { useDebouncedValue, useMediaQuery } from '@mantine/hooks';
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { getLogs, type LogFilters, type LogRow } from '../../api/endpoints';
import { IconRefresh, IconX } from '../../components/icons';
import { EmptyState, QueryView } from '../../components/ui';
import { setHashParams, useHashParams, useIsAdmin, useTopologies } from '../../hooks';
import { actionLabel, serviceLabel, topologyLabel } from '../../lib/logLabels';
import { LogCards } from './LogCards';
import { NEWEST_FIRST, sortQuery, type Sort } from './logSort';
import { SortHeader } from './SortHeader';
import { LogDetail } from './LogDetail';
import { ResultBadge } from './ResultBadge';
import { keys } from '../../api/keys';

// Examples are values as the log stores them, which is what the filters search.
const FILTER_FIELDS: { key: keyof LogFilters; label: string; placeholder: string }[] = [
  { key: 'user', label: 'Usuário', placeholder: 'ex.: admin' },
  { key: 'tenant', label: 'Topologia', placeholder: 'ex.: Produção' },
  { key: 'action', label: 'Ação (como gravada)', placeholder: 'ex.: Start Service' },
  { key: 'service', label: 'Serviço', placeholder: 'ex.: totvs_prod_master' },
  { key: 'origin', label: 'Origem', placeholder: 'ex.: appserver.ini' },
  { key: 'destination', label: 'Destino', placeholder: 'ex.: PRODUCAO' },
];

export function LogTable() {
  const params = useHashParams();
  const isAdmin = useIsAdmin();
  const [filters, setFilters] = useState<LogFilters>(() => Object.fromEntries([...FILTER_FIELDS.map((f) => f.key), 'date' as const].map((k) => [k, params.get(k) ?? ''])));
  const [result, setResult] = useState<string>(params.get('result') ?? '');
  const [debounced] = useDebouncedValue(filters, 350);
  const [page, setPage] = useState(1);
  const [perPage, setPerPage] = useState('18');
  const [open, setOpen] = useState<LogRow | null>(null);
  useEffect(() => setPage(1), [debounced, result, perPage]);
  useEffect(() => setHashParams({ ...debounced, result }), [debounced, result]);
  const all: LogFilters = { ...debounced, result };
  const [sort, setSort] = useState<Sort>(NEWEST_FIRST);
  const order = sortQuery(sort);
  useEffect(() => setPage(1), [sort]);
  const q = useQuery({
    queryKey: keys.logs.page(page, Number(perPage), all, order),
    queryFn: ({ signal }) => getLogs(page, Number(perPage), all, order, signal),
    placeholderData: keepPreviousData,
    staleTime: 5_000,
  });
  const topologies = useTopologies();
  const names = useMemo(
    () => new Map((topologies.data ?? []).map((t) => [String(t.id), typeof t.name === 'string' && t.name ? t.name : String(t.id)])),
    [topologies.data],
  );
  const phone = useMediaQuery('(max-width: 40em)');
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
          <TextInput
            type="date"
            label="Data"
            value={filters.date ?? ''}
            onChange={(e) => setFilters({ ...filters, date: e.currentTarget.value })}
            max={new Date().toISOString().slice(0, 10)}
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
            Os filtros procuram o texto em qualquer parte do valor gravado, sem diferenciar maiúsculas. Clique num título de coluna para
            ordenar a página.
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
        {() =>
          phone ? (
            <LogCards rows={rows} action={(r) => actionLabel(r.action)} topology={(r) => topologyLabel(r.tenant, names)} onOpen={setOpen} />
          ) : (
            <Card padding={0}>
              <Table.ScrollContainer minWidth={860}>
                <Table striped highlightOnHover verticalSpacing={6} fz="sm" style={{ opacity: q.isPlaceholderData ? 0.6 : 1 }}>
                  <Table.Thead>
                    <Table.Tr>
                      <SortHeader label="#" column="id" sort={sort} onSort={setSort} />
                      <SortHeader label="Data" column="date" sort={sort} onSort={setSort} />
                      <SortHeader label="Usuário" column="user" sort={sort} onSort={setSort} />
                      <SortHeader label="Topologia" column="tenant" sort={sort} onSort={setSort} />
                      <SortHeader label="Ação" column="action" sort={sort} onSort={setSort} />
                      <Table.Th>Origem</Table.Th>
                      <SortHeader label="Resultado" column="result" sort={sort} onSort={setSort} />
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
                        <Table.Td>{topologyLabel(r.tenant, names)}</Table.Td>
                        <Table.Td>
                          <Text size="sm" lineClamp={1} title={r.action ?? ''}>
                            {actionLabel(r.action)}
                          </Text>
                          {r.service && (
                            <Text size="xs" c="dimmed" lineClamp={1}>
                              {serviceLabel(r.service)}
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
          )
        }
      </QueryView>
      {q.data && q.data.totalPages > 0 && (
        <Group justify="space-between">
          <Group gap="xs">
            <Text size="sm" c="dimmed">
              Página {q.data.page} de {q.data.totalPages}
            </Text>
            <Select size="xs" w={110} data={['18', '50', '100']} value={perPage} onChange={(v) => setPerPage(v ?? '18')} aria-label="Registros por página" allowDeselect={false} />
          </Group>
          <Pagination
            total={q.data.totalPages}
            value={page}
            onChange={setPage}
            size={phone ? 'lg' : 'sm'}
            siblings={phone ? 0 : 1}
            getItemProps={(p) => ({ 'aria-label': `Página ${p}` })}
            getControlProps={(control) => ({
              'aria-label': { first: 'Primeira página', previous: 'Página anterior', next: 'Próxima página', last: 'Última página' }[control],
            })}
          />
        </Group>
      )}
      <LogDetail row={open} onClose={() => setOpen(null)} isAdmin={isAdmin} />
    </Stack>
  );
}
