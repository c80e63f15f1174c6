import { useState } from 'react';
import { Badge, Button, Checkbox, Group, Stack, Table, Text } from '@mantine/core';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { checkEnvVersioning, versionateEnvironments, type VersionateResult } from '../../api/endpoints';
import { EmptyState, FormError, QueryView, TopologySelect, confirm, errorText } from '../../components/ui';

/** Moves environments still in unnumbered folders to numbered ones. */
export default function VersioningPanel() {
  const qc = useQueryClient();
  const [tenant, setTenant] = useState<string | null>(null);
  const [chosen, setChosen] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [results, setResults] = useState<VersionateResult[] | null>(null);
  const q = useQuery({
    queryKey: ['env-versioning', tenant],
    queryFn: () => checkEnvVersioning(tenant!),
    enabled: !!tenant,
  });

  async function submit() {
    if (!tenant || chosen.length === 0) return;
    const ok = await confirm({
      title: 'Versionar ambientes',
      message: `Copiar o repositório de ${chosen.join(', ')} para uma pasta numerada e apontar os arquivos INI para ela?`,
      confirm: 'Versionar',
    });
    if (!ok) return;
    setBusy(true);
    setError(null);
    try {
      setResults((await versionateEnvironments(tenant, chosen)).results ?? []);
      setChosen([]);
      qc.invalidateQueries({ queryKey: ['env-versioning', tenant] });
      qc.invalidateQueries({ queryKey: ['sourcepath-history'] });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }

  const toggle = (env: string, on: boolean) => setChosen((c) => (on ? [...c, env] : c.filter((x) => x !== env)));

  return (
    <Stack gap="md">
      <TopologySelect value={tenant} onChange={(v) => (setTenant(v), setChosen([]), setResults(null))} maw={420} />
      <FormError error={error} title="Falha no versionamento" />
      {!tenant ? (
        <EmptyState title="Escolha uma topologia">Ambientes em pastas sem número podem ser movidos para pastas numeradas (0001, 0002…).</EmptyState>
      ) : (
        <QueryView query={q} errorTitle="Não foi possível verificar os ambientes" height={120}>
          {() => (
            <Table aria-label="Versionamento dos ambientes">
              <Table.Thead>
                <Table.Tr>
                  <Table.Th />
                  <Table.Th>Ambiente</Table.Th>
                  <Table.Th>Pasta do repositório</Table.Th>
                  <Table.Th>Situação</Table.Th>
                </Table.Tr>
              </Table.Thead>
              <Table.Tbody>
                {(q.data?.environments ?? []).map((e) => (
                  <Table.Tr key={e.env}>
                    <Table.Td>
                      <Checkbox
                        aria-label={`Versionar ${e.env}`}
                        disabled={!e.sourcepath}
                        checked={chosen.includes(e.env)}
                        onChange={(ev) => toggle(e.env, ev.currentTarget.checked)}
                      />
                    </Table.Td>
                    <Table.Td>{e.env}</Table.Td>
                    <Table.Td>
                      <Text size="sm" ff="monospace">
                        {e.sourcepath || '—'}
                      </Text>
                    </Table.Td>
                    <Table.Td>
                      {!e.sourcepath ? (
                        <Badge color="gray">Não encontrado</Badge>
                      ) : e.is_versioned ? (
                        <Badge color="teal">Versionado</Badge>
                      ) : (
                        <Badge color="orange">Sem versão</Badge>
                      )}
                    </Table.Td>
                  </Table.Tr>
                ))}
              </Table.Tbody>
            </Table>
          )}
        </QueryView>
      )}
      <Group>
        <Button onClick={submit} loading={busy} disabled={!tenant || chosen.length === 0}>
          Versionar selecionados
        </Button>
      </Group>
      {results && (
        <Stack gap={4} aria-label="Resultado do versionamento">
          {results.map((r, i) => (
            <Text key={i} size="sm" c={r.success ? 'teal' : 'red'}>
              {r.env}: {r.success ? `${r.old_path} → ${r.new_path}` : r.error}
            </Text>
          ))}
        </Stack>
      )}
    </Stack>
  );
}
