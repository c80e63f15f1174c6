import { useState } from 'react';
import { Button, Card, Code, Group, Select, Stack, Text, Title } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { downloadServerLog, getServerLog } from '../../api/endpoints';
import { keys } from '../../api/keys';
import { IconDownload, IconRefresh } from '../../components/icons';
import { QueryView, formatBytes, notifyError } from '../../components/ui';
import { saveFile } from '../../lib/download';
import { LogText } from './LogText';
import { LOG_LINES } from './supportModel';

/** The server's own log (brimvale.log), its last lines or all of it, and the updater's last lines when it wrote any. */
export function ServerLogViewer() {
  const [lines, setLines] = useState<number>(200);
  const log = useQuery({ queryKey: keys.support.serverLog(lines), queryFn: ({ signal }) => getServerLog(lines, signal) });
  const [busy, setBusy] = useState<string | null>(null);

  async function download(which: 'brimvale' | 'check_updates') {
    setBusy(which);
    try {
      saveFile(await downloadServerLog(which));
    } catch (e) {
      notifyError(e, 'Não foi possível baixar o log');
    } finally {
      setBusy(null);
    }
  }

  const main = log.data?.brimvale_log;
  const updater = log.data?.check_updates_log;
  return (
    <Stack gap="md">
      <Card>
        <Stack gap="sm">
          <Group justify="space-between" align="flex-end" gap="sm">
            <Select
              label="Linhas"
              w={180}
              data={LOG_LINES.map((n) => ({ value: String(n), label: n ? `Últimas ${n}` : 'Todas' }))}
              value={String(lines)}
              onChange={(v) => v !== null && setLines(Number(v))}
              allowDeselect={false}
            />
            <Group gap="xs">
              <Button variant="default" leftSection={<IconRefresh size={16} />} loading={log.isFetching} onClick={() => log.refetch()}>
                Atualizar
              </Button>
              <Button variant="light" leftSection={<IconDownload size={16} />} loading={busy === 'brimvale'} onClick={() => download('brimvale')}>
                Baixar log completo
              </Button>
            </Group>
          </Group>
          <QueryView query={log} errorTitle="Não foi possível ler o log do servidor" height={320} keepData>
            {() =>
              main && (
                <Stack gap={6}>
                  <Text size="xs" c="dimmed">
                    <Code>{main.file_path}</Code> · {formatBytes(main.file_size)} · {main.lines_returned} linha(s) exibida(s)
                  </Text>
                  <LogText log={main} height={480} testId="server-log" />
                </Stack>
              )
            }
          </QueryView>
        </Stack>
      </Card>
      {updater && (
        <Card>
          <Stack gap="sm">
            <Group justify="space-between" gap="sm">
              <div>
                <Title order={3} size="h5">
                  Log do atualizador
                </Title>
                <Text size="xs" c="dimmed">
                  Últimas {updater.lines_returned} linha(s) de <Code>{updater.file_path}</Code>
                </Text>
              </div>
              <Button
                variant="light"
                leftSection={<IconDownload size={16} />}
                loading={busy === 'check_updates'}
                onClick={() => download('check_updates')}
              >
                Baixar log do atualizador
              </Button>
            </Group>
            <LogText log={updater} height={260} testId="updater-log" />
          </Stack>
        </Card>
      )}
    </Stack>
  );
}
