import { Badge, Code, Stack, Table, Text } from '@mantine/core';
import type { SectionComparison } from '../../api/endpoints';
import { shortPath } from './compareModel';

/** What "Gravar em todos" will change in each file: the key's line before and after. */
export function SectionWritePreview({ c, keyName, value, create }: { c: SectionComparison; keyName: string; value: string; create: boolean }) {
  const lower = keyName.trim().toLowerCase();
  const entry = Object.entries(c.detailed_analysis).find(([k]) => k.toLowerCase() === lower)?.[1];
  return (
    <Table.ScrollContainer minWidth={420}>
      <Table fz="sm" withTableBorder data-testid="write-preview">
        <Table.Thead>
          <Table.Tr>
            <Table.Th>Arquivo</Table.Th>
            <Table.Th>Alteração</Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {c.files_analyzed.map((file) => {
            const current = entry?.values?.[file];
            const name = entry?.actual_key_names?.[file] ?? keyName.trim();
            return (
              <Table.Tr key={file} data-file={file}>
                <Table.Td ff="monospace" title={file}>
                  {shortPath(file)}
                </Table.Td>
                <Table.Td>
                  {current === value ? (
                    <Badge variant="light" color="gray" tt="none">
                      sem mudança
                    </Badge>
                  ) : (
                    <Stack gap={2}>
                      {current !== undefined ? (
                        <Code block data-kind="del" c="red">
                          - {name}={current}
                        </Code>
                      ) : (
                        <Text size="xs" c="dimmed">
                          {create ? 'Chave nova (e a seção, se faltar)' : 'Chave nova; arquivo ignorado se não tiver a seção'}
                        </Text>
                      )}
                      <Code block data-kind="add" c="teal">
                        + {name}={value}
                      </Code>
                    </Stack>
                  )}
                </Table.Td>
              </Table.Tr>
            );
          })}
        </Table.Tbody>
      </Table>
    </Table.ScrollContainer>
  );
}
