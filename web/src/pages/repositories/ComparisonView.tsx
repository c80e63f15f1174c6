import { useMemo, useState } from 'react';
import { Badge, Chip, Group, SimpleGrid, Stack, Table, Text, TextInput } from '@mantine/core';
import type { CompareRepositoriesResult } from '../../api/endpoints';
import { EmptyState } from '../../components/ui';
import SideCard from './SideCard';
import { KIND_COLOR, KIND_LABEL, diffRows, filterRows, type DiffKind } from './compareModel';

/** Counts of each kind and the table of the objects that differ. */
export default function ComparisonView({ result }: { result: CompareRepositoriesResult }) {
  const c = result.comparison;
  const counts = c.summary.summary;
  const [kinds, setKinds] = useState<DiffKind[]>(['added', 'removed', 'modified']);
  const [text, setText] = useState('');
  const all = useMemo(() => diffRows(c), [c]);
  const rows = filterRows(all, kinds, text);

  return (
    <Stack gap="md" aria-label="Resultado da comparação">
      <SimpleGrid cols={{ base: 1, sm: 2 }} maw={740}>
        <SideCard label="Referência" side={c.summary.file1} />
        <SideCard label="Comparado" side={c.summary.file2} />
      </SimpleGrid>
      <Group gap="xs">
        <Badge color="teal" variant="light" size="lg">
          {counts.added} adicionados
        </Badge>
        <Badge color="red" variant="light" size="lg">
          {counts.removed} removidos
        </Badge>
        <Badge color="orange" variant="light" size="lg">
          {counts.modified} modificados
        </Badge>
        <Badge color="gray" variant="light" size="lg">
          {counts.unchanged} iguais
        </Badge>
      </Group>
      {all.length === 0 ? (
        <EmptyState title="Repositórios iguais">Os dois lados têm os mesmos objetos, com as mesmas datas, situações e tipos.</EmptyState>
      ) : (
        <>
          <Group gap="md" align="end">
            <Chip.Group multiple value={kinds} onChange={(v) => setKinds(v as DiffKind[])}>
              <Group gap="xs">
                {(['added', 'removed', 'modified'] as DiffKind[]).map((k) => (
                  <Chip key={k} value={k} color={KIND_COLOR[k]} size="sm">
                    {KIND_LABEL[k]}
                  </Chip>
                ))}
              </Group>
            </Chip.Group>
            <TextInput aria-label="Filtrar objetos" placeholder="Filtrar por nome" value={text} onChange={(e) => setText(e.currentTarget.value)} w={260} />
          </Group>
          <Table.ScrollContainer minWidth={560}>
            <Table aria-label="Objetos diferentes" striped>
              <Table.Thead>
                <Table.Tr>
                  <Table.Th>Diferença</Table.Th>
                  <Table.Th>Objeto</Table.Th>
                  <Table.Th>Detalhes</Table.Th>
                </Table.Tr>
              </Table.Thead>
              <Table.Tbody>
                {rows.map((r) => (
                  <Table.Tr key={`${r.kind}/${r.name}`}>
                    <Table.Td>
                      <Badge color={KIND_COLOR[r.kind]} variant="light">
                        {KIND_LABEL[r.kind]}
                      </Badge>
                    </Table.Td>
                    <Table.Td>
                      <Text size="sm" ff="monospace">
                        {r.name}
                      </Text>
                    </Table.Td>
                    <Table.Td>
                      <Text size="sm">{r.detail}</Text>
                    </Table.Td>
                  </Table.Tr>
                ))}
              </Table.Tbody>
            </Table>
          </Table.ScrollContainer>
          {rows.length === 0 && (
            <Text size="sm" c="dimmed">
              Nenhum objeto com esse filtro.
            </Text>
          )}
        </>
      )}
    </Stack>
  );
}
