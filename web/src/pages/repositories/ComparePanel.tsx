import { useState } from 'react';
import { Button, Group, SegmentedControl, SimpleGrid, Stack, Text, TextInput } from '@mantine/core';
import { compareRepositories, type CompareRepositoriesResult } from '../../api/endpoints';
import { FormError, TopologySelect, useSubmit } from '../../components/ui';
import EnvironmentSelect from '../release/EnvironmentSelect';
import ComparisonView from './ComparisonView';

type Mode = 'environments' | 'folders';

/** Which program objects differ between two environments (or two repository folders) of a topology. */
export default function ComparePanel() {
  const [tenant, setTenant] = useState<string | null>(null);
  const [mode, setMode] = useState<Mode>('environments');
  const [env1, setEnv1] = useState<string | null>(null);
  const [env2, setEnv2] = useState<string | null>(null);
  const [folder1, setFolder1] = useState('');
  const [folder2, setFolder2] = useState('');
  const [result, setResult] = useState<CompareRepositoriesResult | null>(null);
  const { busy, error, setError, submit } = useSubmit();

  const ready = !!tenant && (mode === 'environments' ? !!env1 && !!env2 : !!folder1.trim() && !!folder2.trim());
  const same = mode === 'environments' ? !!env1 && env1 === env2 : !!folder1.trim() && folder1.trim() === folder2.trim();

  const run = () =>
    submit(async () => {
      setResult(null);
      const req =
        mode === 'environments'
          ? { tenantId: tenant!, environment1: env1!, environment2: env2! }
          : { tenantId: tenant!, folder1: folder1.trim(), folder2: folder2.trim() };
      setResult(await compareRepositories(req));
    });

  const reset = () => (setResult(null), setError(null));

  return (
    <Stack gap="md">
      <Group align="end" gap="md">
        <TopologySelect value={tenant} onChange={(v) => (setTenant(v), setEnv1(null), setEnv2(null), reset())} w={360} />
        <SegmentedControl
          aria-label="Comparar"
          value={mode}
          onChange={(v) => (setMode(v as Mode), reset())}
          data={[
            { value: 'environments', label: 'Dois ambientes' },
            { value: 'folders', label: 'Duas pastas' },
          ]}
        />
      </Group>
      {mode === 'environments' ? (
        <SimpleGrid cols={{ base: 1, sm: 2 }} maw={740}>
          <EnvironmentSelect tenant={tenant} value={env1} onChange={(v) => (setEnv1(v), reset())} label="Ambiente de referência" />
          <EnvironmentSelect tenant={tenant} value={env2} onChange={(v) => (setEnv2(v), reset())} label="Ambiente comparado" />
        </SimpleGrid>
      ) : (
        <SimpleGrid cols={{ base: 1, sm: 2 }} maw={740}>
          <TextInput label="Pasta de referência" placeholder="/totvs/apo/producao/0003" value={folder1} onChange={(e) => (setFolder1(e.currentTarget.value), reset())} />
          <TextInput label="Pasta comparada" placeholder="/totvs/apo/homolog/0002" value={folder2} onChange={(e) => (setFolder2(e.currentTarget.value), reset())} />
        </SimpleGrid>
      )}
      {same && (
        <Text size="sm" c="orange">
          Escolha {mode === 'environments' ? 'dois ambientes diferentes' : 'duas pastas diferentes'}.
        </Text>
      )}
      <Text size="sm" c="dimmed" maw={740}>
        Cada lado é copiado para o ambiente do compiler da topologia e listado pelo inspetor de objetos do Application Server. A comparação
        espera a aplicação de patches ou a compilação em andamento terminar.
      </Text>
      <Group>
        <Button onClick={run} loading={busy} disabled={!ready || same}>
          Comparar
        </Button>
      </Group>
      <FormError error={error} title="Falha na comparação" />
      {result && <ComparisonView result={result} />}
    </Stack>
  );
}
