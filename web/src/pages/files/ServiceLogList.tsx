import { useState } from 'react';
import { Button, Group, Paper, Stack, Text, Title } from '@mantine/core';
import { deleteServiceLog, downloadServiceLog } from '../../api/endpoints';
import { IconDownload, IconTrash } from '../../components/icons';
import { confirm, notifyError, notifyOk } from '../../components/ui';
import { saveFile } from '../../lib/download';

/** Each service's console log: download it, or clear it after asking. */
export function ServiceLogList({ topologyId, services }: { topologyId: string; services: string[] }) {
  const [busy, setBusy] = useState<string | null>(null);

  async function act(key: string, fn: () => Promise<void>) {
    setBusy(key);
    try {
      await fn();
    } finally {
      setBusy(null);
    }
  }

  return (
    <Stack gap="sm">
      <Title order={3} size="h4">
        Console de cada serviço
      </Title>
      {!services.length && (
        <Text size="sm" c="dimmed">
          Nenhum serviço cadastrado nesta topologia.{' '}
          <a href={`#/configuracao?id=${encodeURIComponent(topologyId)}`}>Cadastrar serviços</a>
        </Text>
      )}
      {services.map((s) => (
        <Paper key={s} withBorder radius="md" px="sm" py="xs" data-log-service={s}>
          <Group justify="space-between" wrap="wrap" gap="xs">
            <Text fw={500} size="sm" style={{ wordBreak: 'break-all' }}>
              {s}
            </Text>
            <Group gap="xs">
              <Button
                size="xs"
                variant="light"
                leftSection={<IconDownload size={14} />}
                aria-label={`Baixar log de ${s}`}
                loading={busy === `baixar:${s}`}
                onClick={() =>
                  act(`baixar:${s}`, async () => {
                    try {
                      saveFile(await downloadServiceLog(s));
                    } catch (e) {
                      notifyError(e, `Não foi possível baixar o log de ${s}`);
                    }
                  })
                }
              >
                Baixar log
              </Button>
              <Button
                size="xs"
                variant="subtle"
                color="red"
                leftSection={<IconTrash size={14} />}
                aria-label={`Limpar log de ${s}`}
                loading={busy === `limpar:${s}`}
                onClick={async () => {
                  const ok = await confirm({
                    title: `Limpar o log de ${s}`,
                    message:
                      'O arquivo de console do serviço será apagado (ou esvaziado, se o servidor de aplicação o mantiver aberto). O conteúdo atual não poderá ser recuperado; baixe-o antes se precisar.',
                    confirm: 'Limpar log',
                    danger: true,
                  });
                  if (!ok) return;
                  await act(`limpar:${s}`, async () => {
                    try {
                      const r = await deleteServiceLog(s);
                      notifyOk(`Log de ${s} limpo.`, r.message);
                    } catch (e) {
                      notifyError(e, `Não foi possível limpar o log de ${s}`);
                    }
                  });
                }}
              >
                Limpar log
              </Button>
            </Group>
          </Group>
        </Paper>
      ))}
    </Stack>
  );
}
