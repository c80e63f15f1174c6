import { useState } from 'react';
import { Badge, Card, Group, RingProgress, SegmentedControl, Select, SimpleGrid, Skeleton, Stack, Text, Title } from '@mantine/core';
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { getExecutiveStats } from '../../api/endpoints';
import { ColumnChart, HBarList } from '../../components/charts';
import { ErrorAlert } from '../../components/ui';
import { useTopologies } from '../../hooks';
import { keys } from '../../api/keys';

export function Stats() {
  const [days, setDays] = useState('30');
  const [tenant, setTenant] = useState<string | null>('');
  const topologies = useTopologies();
  const q = useQuery({
    queryKey: keys.execStats(Number(days), tenant ?? ''),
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
            <Text fw={600}>Operações por dia</Text>
            <Text size="xs" c="dimmed" mb="sm">
              Registros do log de ações iniciados em cada dia do período, de qualquer tipo e resultado.
            </Text>
            <ColumnChart
              label="Operações por dia"
              data={s.daily.map((d) => ({ label: d.date.slice(5).split('-').reverse().join('/'), value: d.total, title: `${d.date}: ${d.total}` }))}
            />
          </Card>
          <SimpleGrid cols={{ base: 1, md: 2 }}>
            <Card padding="lg">
              <Group justify="space-between" mb="sm">
                <div>
                  <Text fw={600}>Por tipo de operação</Text>
                  <Text size="xs" c="dimmed">
                    Promoções, patches, compilações, atualizações e rollbacks, pelo resultado.
                  </Text>
                </div>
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
              <Text fw={600}>Usuários que mais operaram</Text>
              <Text size="xs" c="dimmed" mb="sm">
                Registros do log de ações por usuário no período.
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
