import { Stack } from '@mantine/core';
import { type Topology } from '../../api';
import { addEntry, removeEntry, updateEntry, type FileEntry } from '../../api/endpoints';
import { EntryListEditor } from './EntryListEditor';
import { type Runner } from './editorTypes';
import { saveRecord } from './configModel';

export function FilesTab({ rec, readOnly, run }: { rec: Topology; readOnly: boolean; run: Runner }) {
  const entries = (k: 'path_to_files' | 'shared_folders' | 'links') =>
    Array.isArray(rec[k]) ? (rec[k] as unknown[]).filter((e): e is FileEntry => !!e && typeof e === 'object') : [];
  return (
    <Stack>
      <EntryListEditor
        title="Arquivos disponíveis"
        description="Arquivos que os usuários podem listar e baixar."
        entries={entries('path_to_files')}
        readOnly={readOnly}
        onAdd={(e) => run('Arquivo adicionado', () => addEntry(rec.id, 'path_to_files', e))}
        onUpdate={(e) => run('Arquivo atualizado', () => updateEntry(rec.id, 'path_to_files', e))}
        onRemove={(e) => run('Arquivo removido', () => removeEntry(rec.id, 'path_to_files', e.id))}
      />
      <EntryListEditor
        title="Pastas compartilhadas"
        description="Pastas que os usuários podem navegar e alterar."
        entries={entries('shared_folders')}
        readOnly={readOnly}
        onAdd={(e) => run('Pasta adicionada', () => addEntry(rec.id, 'shared_folders', e))}
        onUpdate={(e) => run('Pasta atualizada', () => updateEntry(rec.id, 'shared_folders', e))}
        onRemove={(e) => run('Pasta removida', () => removeEntry(rec.id, 'shared_folders', e.id))}
      />
      <EntryListEditor
        title="Links"
        description="Atalhos da topologia (portais, monitoramento, documentação)."
        field="url"
        fieldLabel="Endereço (URL)"
        entries={entries('links')}
        readOnly={readOnly}
        onAdd={(e) => run('Link adicionado', () => saveRecord(rec.id, { links: [...entries('links'), { id: e.id, name: e.name, url: e.url }] }))}
        onUpdate={(e) => run('Link atualizado', () => saveRecord(rec.id, { links: entries('links').map((x) => (x.id === e.id ? { ...x, name: e.name, url: e.url } : x)) }))}
        onRemove={(e) => run('Link removido', () => saveRecord(rec.id, { links: entries('links').filter((x) => x.id !== e.id) }))}
      />
    </Stack>
  );
}
