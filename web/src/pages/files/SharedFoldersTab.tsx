import { useEffect, useState } from 'react';
import { Button, Group, Paper, Select, Stack, Text } from '@mantine/core';
import { useMediaQuery } from '@mantine/hooks';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import type { Topology } from '../../api';
import {
  deleteSharedEntry,
  downloadSharedFile,
  downloadSharedZip,
  listSharedFolder,
  makeSharedDir,
  renameSharedEntry,
  uploadSharedFile,
  type SharedEntry,
} from '../../api/endpoints';
import { keys } from '../../api/keys';
import { IconDownload, IconFolder, IconPlus, IconRefresh } from '../../components/icons';
import { EmptyState, QueryView, confirm, notifyError, notifyOk } from '../../components/ui';
import { setHashParams, useHashParams } from '../../hooks';
import { saveFile } from '../../lib/download';
import { FolderBreadcrumb } from './FolderBreadcrumb';
import { FolderCards } from './FolderCards';
import { FolderTable } from './FolderTable';
import { NameModal } from './NameModal';
import { UploadButton } from './UploadButton';
import { DropZone } from './DropZone';

import { joinPath, sortEntries, type EntryHandlers } from './filesModel';

type Naming = { kind: 'rename'; entry: SharedEntry } | { kind: 'mkdir' };

/** Browse and tidy one of the topology's shared folders. */
export default function SharedFoldersTab({ topology }: { topology: Topology }) {
  const params = useHashParams();
  const qc = useQueryClient();
  const phone = useMediaQuery('(max-width: 40em)');
  const folders = (topology.shared_folders ?? []).filter((f) => f && f.id !== undefined && f.id !== null && String(f.id) !== '');
  const wanted = params.get('folder');
  const folder = folders.find((f) => String(f.id) === wanted) ?? folders[0];
  const folderId = folder ? String(folder.id) : '';
  const path = params.get('path') ?? '';
  const tenant = topology.id;

  const list = useQuery({
    queryKey: keys.files.sharedList(tenant, folderId, path),
    queryFn: ({ signal }) => listSharedFolder(tenant, folderId, path, signal),
    enabled: !!folderId,
  });
  const entries = sortEntries(list.data ?? []);
  const [selected, setSelected] = useState<string[]>([]);
  const [naming, setNaming] = useState<Naming | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [uploading, setUploading] = useState<{ done: number; total: number } | null>(null);

  // A selection belongs to the folder it was made in.
  useEffect(() => setSelected([]), [tenant, folderId, path]);
  useEffect(() => {
    if (list.data) setSelected((s) => s.filter((n) => list.data!.some((e) => e.name === n && !e.isDir)));
  }, [list.data]);

  const refresh = () => qc.invalidateQueries({ queryKey: keys.files.shared(tenant) });
  const open = (p: string) => setHashParams({ folder: folderId, path: p || null });

  async function run(label: string, fn: () => Promise<void>) {
    setBusy(label);
    try {
      await fn();
    } finally {
      setBusy(null);
    }
  }

  async function upload(files: File[]) {
    if (!files.length || !folderId) return;
    setUploading({ done: 0, total: files.length });
    const sent: string[] = [];
    for (const [i, f] of files.entries()) {
      try {
        await uploadSharedFile(tenant, folderId, path, f);
        sent.push(f.name);
      } catch (e) {
        notifyError(e, `Não foi possível enviar ${f.name}`);
      }
      setUploading({ done: i + 1, total: files.length });
    }
    setUploading(null);
    if (sent.length) notifyOk(sent.length === 1 ? `${sent[0]} enviado.` : `${sent.length} arquivos enviados.`);
    refresh();
  }

  const handlers: EntryHandlers = {
    open: (e) => open(joinPath(path, e.name)),
    download: (e) =>
      run(`baixar:${e.name}`, async () => {
        try {
          saveFile(await downloadSharedFile(tenant, folderId, joinPath(path, e.name)));
        } catch (err) {
          notifyError(err, `Não foi possível baixar ${e.name}`);
        }
      }),
    rename: (e) => setNaming({ kind: 'rename', entry: e }),
    remove: async (e) => {
      const ok = await confirm({
        title: e.isDir ? 'Excluir pasta' : 'Excluir arquivo',
        message: e.isDir
          ? `A pasta “${e.name}” será excluída. Só pastas vazias podem ser excluídas.`
          : `O arquivo “${e.name}” será apagado da pasta compartilhada. Esta ação não pode ser desfeita.`,
        confirm: 'Excluir',
        danger: true,
      });
      if (!ok) return;
      await run(`excluir:${e.name}`, async () => {
        try {
          await deleteSharedEntry(tenant, folderId, joinPath(path, e.name));
          notifyOk(e.isDir ? `Pasta ${e.name} excluída.` : `${e.name} excluído.`);
        } catch (err) {
          notifyError(err, e.isDir ? `Não foi possível excluir a pasta ${e.name}` : `Não foi possível excluir ${e.name}`);
        } finally {
          refresh();
        }
      });
    },
    busy,
  };

  if (!folders.length) {
    return (
      <EmptyState
        title="Nenhuma pasta compartilhada nesta topologia"
        action={
          <Button component="a" href={`#/configuracao?id=${encodeURIComponent(tenant)}`} variant="light" mt="sm">
            Cadastrar pastas
          </Button>
        }
      >
        Pastas compartilhadas são cadastradas na configuração da topologia, com o caminho no servidor.
      </EmptyState>
    );
  }

  const names = entries.map((e) => e.name);
  const selection = { selected, setSelected };

  return (
    <Stack gap="md">
      <Group justify="space-between" align="flex-end" gap="sm">
        {folders.length > 1 ? (
          <Select
            label="Pasta compartilhada"
            data={folders.map((f) => ({ value: String(f.id), label: f.name || String(f.id) }))}
            value={folderId}
            onChange={(v) => v && setHashParams({ folder: v, path: null })}
            allowDeselect={false}
            w={260}
          />
        ) : (
          <Group gap="xs">
            <IconFolder size={20} />
            <Text fw={600}>{folder.name || folderId}</Text>
          </Group>
        )}
        <Group gap="xs">
          <UploadButton onFiles={upload} loading={!!uploading} />
          <Button variant="default" leftSection={<IconPlus size={16} />} onClick={() => setNaming({ kind: 'mkdir' })}>
            Nova pasta
          </Button>
          <Button
            variant="default"
            leftSection={<IconDownload size={16} />}
            disabled={!selected.length}
            loading={busy === 'zip'}
            onClick={() =>
              run('zip', async () => {
                try {
                  saveFile(await downloadSharedZip(tenant, folderId, selected.map((n) => joinPath(path, n))));
                } catch (err) {
                  notifyError(err, 'Não foi possível baixar os arquivos selecionados');
                }
              })
            }
          >
            Baixar selecionados (.zip){selected.length ? ` · ${selected.length}` : ''}
          </Button>
          <Button variant="subtle" leftSection={<IconRefresh size={16} />} onClick={refresh} loading={list.isFetching && !list.isPending}>
            Atualizar
          </Button>
        </Group>
      </Group>
      <FolderBreadcrumb root={folder.name || folderId} path={path} onOpen={open} />
      {uploading && (
        <Text size="sm" c="dimmed" role="status">
          Enviando {Math.min(uploading.done + 1, uploading.total)} de {uploading.total}…
        </Text>
      )}
      <DropZone onFiles={upload} disabled={!!uploading}>
        <QueryView
          query={list}
          errorTitle="Não foi possível abrir a pasta"
          height={200}
          keepData
          empty={
            !entries.length && (
              <Paper withBorder radius="md" p="xl">
                <Text c="dimmed" ta="center" size="sm">
                  Pasta vazia. Envie arquivos pelo botão acima ou arraste-os para cá.
                </Text>
              </Paper>
            )
          }
        >
          {() =>
            phone ? (
              <FolderCards entries={entries} handlers={handlers} selection={selection} />
            ) : (
              <FolderTable entries={entries} handlers={handlers} selection={selection} />
            )
          }
        </QueryView>
      </DropZone>
      <NameModal
        opened={naming !== null}
        title={naming?.kind === 'rename' ? `Renomear ${naming.entry.name}` : 'Nova pasta'}
        label={naming?.kind === 'rename' ? 'Novo nome' : 'Nome da pasta'}
        submitLabel={naming?.kind === 'rename' ? 'Renomear' : 'Criar pasta'}
        errorTitle={naming?.kind === 'rename' ? 'Não foi possível renomear' : 'Não foi possível criar a pasta'}
        initial={naming?.kind === 'rename' ? naming.entry.name : ''}
        taken={naming?.kind === 'rename' ? names.filter((n) => n !== naming.entry.name) : names}
        onClose={() => setNaming(null)}
        onSubmit={async (name) => {
          if (naming?.kind === 'rename') {
            await renameSharedEntry(tenant, folderId, joinPath(path, naming.entry.name), name);
            notifyOk(`${naming.entry.name} renomeado para ${name}.`);
          } else {
            await makeSharedDir(tenant, folderId, joinPath(path, name));
            notifyOk(`Pasta ${name} criada.`);
          }
          setNaming(null);
          refresh();
        }}
      />
    </Stack>
  );
}
