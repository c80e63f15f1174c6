import { Button, Code, Drawer, Stack, Table, Text } from '@mantine/core';
import { useQueryClient } from '@tanstack/react-query';
import { deleteLog, type LogRow } from '../../api/endpoints';
import { IconTrash } from '../../components/icons';
import { confirm, notifyError, notifyOk } from '../../components/ui';
import { actionLabel, serviceLabel } from '../../lib/logLabels';
import { ResultBadge } from './ResultBadge';
import { keys } from '../../api/keys';

// The Portuguese label, with the value as stored when it differs (that is what the filters search).
const withStored = (label: string, stored: string | null) => (stored && label !== stored ? `${label} (${stored})` : stored);

export function LogDetail({ row, onClose, isAdmin }: { row: LogRow | null; onClose: () => void; isAdmin: boolean | undefined }) {
  const qc = useQueryClient();
  const fields: [string, unknown][] = row
    ? [
        ['Início', `${row.date} ${row.time}`],
        ['Fim', row.finish_date ? `${row.finish_date} ${row.finish_time ?? ''}` : '—'],
        ['Usuário', row.user],
        ['Topologia', row.tenant],
        ['Serviço', withStored(serviceLabel(row.service), row.service)],
        ['Ação', withStored(actionLabel(row.action), row.action)],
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
                  notifyOk('Registro removido do log.', (await deleteLog(row.id)).message);
                  onClose();
                } catch (e) {
                  notifyError(e);
                }
                qc.invalidateQueries({ queryKey: keys.logs.all() });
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
