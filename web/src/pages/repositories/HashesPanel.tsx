import { useState } from 'react';
import { Button, Group, Stack, Table, Text } from '@mantine/core';
import { useQueryClient } from '@tanstack/react-query';
import { strings } from '../../api';
import { keys } from '../../api/keys';
import { EmptyState, TopologySelect } from '../../components/ui';
import { useTopologies } from '../../hooks';
import HashRow from './HashRow';

/** Short hashes and times of each environment's standard and custom repository. */
export default function HashesPanel() {
  const qc = useQueryClient();
  const topologies = useTopologies();
  const [tenant, setTenant] = useState<string | null>(null);
  // Repositories run to gigabytes: hashed when asked, not on every visit.
  const [asked, setAsked] = useState(false);
  const envs = strings((topologies.data ?? []).find((t) => t.id === tenant)?.environments);

  function ask() {
    if (asked) for (const e of envs) qc.invalidateQueries({ queryKey: keys.repositories.hash(tenant!, e) });
    setAsked(true);
  }

  return (
    <Stack gap="md">
      <Group align="end">
        <TopologySelect value={tenant} onChange={(v) => (setTenant(v), setAsked(false))} w={360} />
        <Button onClick={ask} disabled={!tenant || envs.length === 0}>
          {asked ? 'Calcular novamente' : 'Calcular hashes'}
        </Button>
      </Group>
      <Text size="sm" c="dimmed" maw={740}>
        O hash curto (BLAKE2s, 16 dígitos) muda sempre que o arquivo muda: compare-o entre servidores para saber se o RPO é o mesmo.
      </Text>
      {!tenant ? (
        <EmptyState title="Escolha uma topologia">Os hashes do RPO padrão (tttm120.rpo) e do RPO custom de cada ambiente aparecem aqui.</EmptyState>
      ) : (
        <Table.ScrollContainer minWidth={680}>
          <Table aria-label="Hashes dos repositórios">
            <Table.Thead>
              <Table.Tr>
                <Table.Th>Ambiente</Table.Th>
                <Table.Th>RPO padrão</Table.Th>
                <Table.Th>Alterado em</Table.Th>
                <Table.Th>RPO custom</Table.Th>
                <Table.Th>Alterado em</Table.Th>
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {envs.map((e) => (
                <HashRow key={e} tenant={tenant} environment={e} enabled={asked} />
              ))}
            </Table.Tbody>
          </Table>
        </Table.ScrollContainer>
      )}
    </Stack>
  );
}
