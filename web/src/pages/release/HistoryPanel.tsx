import { useState } from 'react';
import { Alert, Badge, Button, Group, SegmentedControl, Stack, Table, Text } from '@mantine/core';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { getSourcepathHistory, rollbackSourcepath, type RepoFolder, type RollbackAnswer, type RollbackType } from '../../api/endpoints';
import { EmptyState, FormError, QueryView, TopologySelect, confirm, errorText } from '../../components/ui';
import EnvironmentSelect from './EnvironmentSelect';
import LogRowCard from './LogRowCard';

const TYPES: { value: RollbackType; label: string }[] = [
  { value: 'both', label: 'Pasta e RPO custom' },
  { value: 'sourcepath', label: 'Só a pasta' },
  { value: 'rpocustom', label: 'Só o RPO custom' },
];

/** The numbered folders beside an environment's repository, and going back to one. */
export default function HistoryPanel() {
  const qc = useQueryClient();
  const [tenant, setTenant] = useState<string | null>(null);
  const [env, setEnv] = useState<string | null>(null);
  const [type, setType] = useState<RollbackType>('both');
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState<RollbackAnswer | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [run, setRun] = useState(0);
  const q = useQuery({
    queryKey: ['sourcepath-history', tenant, env],
    queryFn: ({ signal }) => getSourcepathHistory(tenant!, env!, signal),
    enabled: !!tenant && !!env,
    retry: false,
  });

  async function rollback(f: RepoFolder) {
    if (!tenant || !env) return;
    const ok = await confirm({
      title: 'Voltar para outra pasta',
      message: `Apontar ${env} (e os ambientes que compartilham a pasta atual) para ${f.full_path}?`,
      confirm: 'Fazer rollback',
      danger: true,
    });
    if (!ok) return;
    setBusy(f.full_path);
    setError(null);
    setDone(null);
    try {
      setDone(await rollbackSourcepath(tenant, env, f.creation_timestamp, type));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(null);
      setRun((n) => n + 1);
      qc.invalidateQueries({ queryKey: ['sourcepath-history'] });
    }
  }

  return (
    <Stack gap="md">
      <Group grow align="flex-start">
        <TopologySelect value={tenant} onChange={(v) => (setTenant(v), setEnv(null))} />
        <EnvironmentSelect tenant={tenant} value={env} onChange={setEnv} />
      </Group>
      <SegmentedControl value={type} onChange={(v) => setType(v as RollbackType)} data={TYPES} aria-label="Tipo de rollback" />
      <FormError error={error} title="Falha no rollback" />
      {done && (
        <Alert color="teal" title="Rollback concluído">
          <Text size="sm">{done.message}</Text>
          {done.environments_updated && <Text size="sm">Ambientes: {done.environments_updated.join(', ')}</Text>}
        </Alert>
      )}
      {run > 0 && <LogRowCard action="Rollback" stamp={run} />}
      {!tenant || !env ? (
        <EmptyState title="Escolha topologia e ambiente">As pastas do repositório aparecem aqui, da mais nova para a mais antiga.</EmptyState>
      ) : (
        <QueryView query={q} errorTitle="Não foi possível ler o histórico" height={160}>
          {() => (
            <Stack gap="xs">
              <Text size="sm" c="dimmed">
                Pasta atual: <code>{q.data?.current_sourcepath}</code>
              </Text>
              <Table striped highlightOnHover aria-label="Histórico do repositório">
                <Table.Thead>
                  <Table.Tr>
                    <Table.Th>Pasta</Table.Th>
                    <Table.Th>Data</Table.Th>
                    <Table.Th />
                  </Table.Tr>
                </Table.Thead>
                <Table.Tbody>
                  {(q.data?.folders ?? []).map((f) => (
                    <Table.Tr key={f.full_path}>
                      <Table.Td>
                        <Group gap="xs">
                          <Text size="sm" ff="monospace">
                            {f.folder_name}
                          </Text>
                          {f.is_current && (
                            <Badge size="sm" color="teal" variant="light">
                              atual
                            </Badge>
                          )}
                        </Group>
                      </Table.Td>
                      <Table.Td>{f.creation_datetime}</Table.Td>
                      <Table.Td>
                        {!f.is_current && (
                          <Button size="xs" variant="light" loading={busy === f.full_path} onClick={() => rollback(f)}>
                            Voltar para esta
                          </Button>
                        )}
                      </Table.Td>
                    </Table.Tr>
                  ))}
                </Table.Tbody>
              </Table>
            </Stack>
          )}
        </QueryView>
      )}
    </Stack>
  );
}
