import { useState } from 'react';
import { Alert, Button, Card, Group, SegmentedControl, SimpleGrid, Stack, Text, Title } from '@mantine/core';
import { useQueryClient } from '@tanstack/react-query';
import { getSourcepathHistory, promote, type PromoteAnswer, type PromotionType } from '../../api/endpoints';
import { FormError, TopologySelect, confirm, errorText } from '../../components/ui';
import AlertConsole from './AlertConsole';
import EnvironmentSelect from './EnvironmentSelect';
import LogRowCard from './LogRowCard';

const TYPES: { value: PromotionType; label: string; help: string }[] = [
  { value: 'both', label: 'Ambos', help: 'Todos os arquivos do repositório de origem.' },
  { value: 'standard', label: 'RPO Padrão', help: 'Repositório da origem, mantendo o RPO custom do destino.' },
  { value: 'custom', label: 'RPO Custom', help: 'Só o RPO custom vem da origem; o restante é o do destino.' },
];

/** The folder a promotion will create: one number past the destination's current one. */
function nextFolder(current: string): string {
  const m = /^(.*?)(\d+)$/.exec(current);
  if (!m || m[2].length < 3) return `${current}/0001`;
  const n = String(Number(m[2]) + 1).padStart(m[2].length, '0');
  return m[1] + n;
}

/** Copies one environment's repository into a new numbered folder of another. */
export default function PromotePanel() {
  const qc = useQueryClient();
  const [originTenant, setOriginTenant] = useState<string | null>(null);
  const [origin, setOrigin] = useState<string | null>(null);
  const [destTenant, setDestTenant] = useState<string | null>(null);
  const [dest, setDest] = useState<string | null>(null);
  const [type, setType] = useState<PromotionType>('both');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<PromoteAnswer | null>(null);
  const [run, setRun] = useState(0);
  const ready = originTenant && origin && destTenant && dest;

  async function submit() {
    if (!ready) return;
    let target = 'uma nova pasta numerada';
    try {
      const h = await getSourcepathHistory(destTenant, dest);
      target = nextFolder(h.current_sourcepath);
    } catch {
      /* the promotion itself reports a destination it cannot find */
    }
    const label = TYPES.find((t) => t.value === type)?.label ?? type;
    const ok = await confirm({
      title: 'Confirmar promoção',
      message: (
        <Stack gap={6}>
          <Text size="sm">
            Promover <b>{origin}</b> ({originTenant}) para <b>{dest}</b> ({destTenant}), tipo <b>{label}</b>.
          </Text>
          <Text size="sm">
            Será criada a pasta <code>{target}</code> e os arquivos INI do destino passarão a apontar para ela.
          </Text>
        </Stack>
      ),
      confirm: 'Promover',
      danger: true,
    });
    if (!ok) return;
    setBusy(true);
    setError(null);
    setResult(null);
    setRun((n) => n + 1);
    try {
      setResult(
        await promote({ origin_tenant: originTenant, origin, destination_tenant: destTenant, destination: dest, promotion_type: type }),
      );
      qc.invalidateQueries({ queryKey: ['sourcepath-history'] });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
      setRun((n) => n + 1);
    }
  }

  return (
    <Stack gap="md">
      <SimpleGrid cols={{ base: 1, sm: 2 }} spacing="md">
        <Card withBorder radius="md">
          <Title order={4} mb="xs">
            Origem
          </Title>
          <Stack gap="xs">
            <TopologySelect value={originTenant} onChange={(v) => (setOriginTenant(v), setOrigin(null))} />
            <EnvironmentSelect tenant={originTenant} value={origin} onChange={setOrigin} />
          </Stack>
        </Card>
        <Card withBorder radius="md">
          <Title order={4} mb="xs">
            Destino
          </Title>
          <Stack gap="xs">
            <TopologySelect value={destTenant} onChange={(v) => (setDestTenant(v), setDest(null))} />
            <EnvironmentSelect tenant={destTenant} value={dest} onChange={setDest} />
          </Stack>
        </Card>
      </SimpleGrid>
      <Stack gap={4}>
        <Text size="sm" fw={500}>
          Tipo de promoção
        </Text>
        <SegmentedControl
          value={type}
          onChange={(v) => setType(v as PromotionType)}
          data={TYPES.map((t) => ({ value: t.value, label: t.label }))}
          aria-label="Tipo de promoção"
        />
        <Text size="xs" c="dimmed">
          {TYPES.find((t) => t.value === type)?.help}
        </Text>
      </Stack>
      <Group>
        <Button onClick={submit} loading={busy} disabled={!ready}>
          Promover RPO
        </Button>
      </Group>
      <FormError error={error} title="Falha na promoção" />
      {result && (
        <Alert color="teal" title="Promoção concluída">
          <Text size="sm">{result.message}</Text>
          <Text size="sm">
            Origem: <code>{result.origin_path}</code>
          </Text>
          <Text size="sm">
            Nova pasta: <code>{result.new_destination}</code>
          </Text>
        </Alert>
      )}
      {(busy || run > 0) && <AlertConsole active resetKey={Math.ceil(run / 2)} />}
      {run > 0 && !busy && <LogRowCard action="Promote" stamp={run} />}
    </Stack>
  );
}
