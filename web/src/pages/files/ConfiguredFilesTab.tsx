import { useState } from 'react';
import { Button, Group, Paper, Stack, Text } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import type { Topology } from '../../api';
import { downloadConfiguredFile, listConfiguredFiles } from '../../api/endpoints';
import { keys } from '../../api/keys';
import { IconDownload, IconFile } from '../../components/icons';
import { EmptyState, QueryView, notifyError } from '../../components/ui';
import { saveFile } from '../../lib/download';

/** The files the topology names in its configuration (path_to_files), each one a download. */
export default function ConfiguredFilesTab({ topology }: { topology: Topology }) {
  const files = useQuery({
    queryKey: keys.files.configured(topology.id),
    queryFn: ({ signal }) => listConfiguredFiles(topology.id, signal),
  });
  const [busy, setBusy] = useState<string | null>(null);
  const list = files.data ?? [];
  // The list answers names only; the configuration holds the paths.
  const pathOf = (id: string) => (topology.path_to_files ?? []).find((f) => String(f?.id) === id)?.path ?? '';

  return (
    <QueryView
      query={files}
      errorTitle="Não foi possível listar os arquivos configurados"
      height={160}
      empty={
        !list.length && (
          <EmptyState
            title="Nenhum arquivo configurado"
            action={
              <Button component="a" href={`#/configuracao?id=${encodeURIComponent(topology.id)}`} variant="light" mt="sm">
                Configurar arquivos
              </Button>
            }
          >
            Cadastre na configuração da topologia os arquivos que o suporte costuma pedir (logs, INI, relatórios), com o caminho no servidor.
          </EmptyState>
        )
      }
    >
      {() => (
        <Stack gap="xs">
          {list.map((f) => {
            const id = String(f.id);
            return (
              <Paper key={id} withBorder radius="md" px="sm" py="xs" data-configured-file={f.name}>
                <Group justify="space-between" wrap="nowrap" gap="sm">
                  <Group gap="xs" wrap="nowrap" style={{ minWidth: 0 }}>
                    <IconFile size={18} style={{ flex: 'none', color: 'var(--mantine-color-dimmed)' }} />
                    <div style={{ minWidth: 0 }}>
                      <Text size="sm" fw={500}>
                        {f.name}
                      </Text>
                      {pathOf(id) && (
                        <Text size="xs" c="dimmed" ff="monospace" style={{ wordBreak: 'break-all' }}>
                          {pathOf(id)}
                        </Text>
                      )}
                    </div>
                  </Group>
                  <Button
                    size="xs"
                    variant="light"
                    leftSection={<IconDownload size={14} />}
                    aria-label={`Baixar ${f.name}`}
                    loading={busy === id}
                    onClick={async () => {
                      setBusy(id);
                      try {
                        saveFile(await downloadConfiguredFile(topology.id, id, f.name));
                      } catch (e) {
                        notifyError(e, `Não foi possível baixar ${f.name}`);
                      } finally {
                        setBusy(null);
                      }
                    }}
                  >
                    Baixar
                  </Button>
                </Group>
              </Paper>
            );
          })}
        </Stack>
      )}
    </QueryView>
  );
}
