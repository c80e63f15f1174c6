import { useEffect, useState } from 'react';
import { Button, Group, Select, SimpleGrid, Stack, TextInput } from '@mantine/core';
import { type Topology } from '../../api';
import { deleteConfig, deleteTopologyAccess } from '../../api/endpoints';
import { IconTrash } from '../../components/icons';
import { confirm, notifyError, notifyOk } from '../../components/ui';
import { useQueryClient } from '@tanstack/react-query';
import { keys } from '../../api/keys';
import { type Runner } from './editorTypes';
import { TYPES, str, saveRecord } from './configModel';

export function GeneralTab({ rec, readOnly, run, onDeleted }: { rec: Topology; readOnly: boolean; run: Runner; onDeleted: () => void }) {
  const qc = useQueryClient();
  const [name, setName] = useState(str(rec.name));
  const [type, setType] = useState<string | null>(str(rec.topology_type) || null);
  useEffect(() => {
    setName(str(rec.name));
    setType(str(rec.topology_type) || null);
  }, [rec]);
  const dirty = name !== str(rec.name) || (type ?? '') !== str(rec.topology_type);
  const typeData = TYPES.some((t) => t.value === type) || !type ? TYPES : [...TYPES, { value: type, label: type }];
  return (
    <Stack>
      <SimpleGrid cols={{ base: 1, sm: 2 }}>
        <TextInput label="Identificador" value={rec.id} readOnly classNames={{ input: 'bv-mono' }} description="Não pode ser alterado" />
        <TextInput label="Nome" value={name} onChange={(e) => setName(e.currentTarget.value)} readOnly={readOnly} />
        <Select label="Tipo" data={typeData} value={type} onChange={setType} readOnly={readOnly} clearable />
      </SimpleGrid>
      {!readOnly && (
        <Group justify="space-between">
          <Button
            variant="subtle"
            color="red"
            leftSection={<IconTrash size={16} />}
            onClick={async () => {
              const ok = await confirm({
                title: 'Excluir topologia',
                message: `Excluir a topologia “${str(rec.name) || rec.id}” do cadastro? Os serviços e arquivos não são afetados, mas as permissões dela serão apagadas.`,
                confirm: 'Excluir',
                danger: true,
                typeName: str(rec.name) || rec.id,
              });
              if (!ok) return;
              let answer: { message?: string };
              try {
                answer = await deleteConfig(rec.id);
              } catch (e) {
                notifyError(e, 'Não foi possível excluir a topologia');
                return;
              }
              // Its access rows go too; an older server without the route is fine.
              deleteTopologyAccess(rec.id).catch(() => {});
              // Leave the deleted record before the lists refresh, so nothing asks for it again.
              onDeleted();
              qc.setQueryData<Topology[]>(keys.topologies(), (l) => l?.filter((t) => t.id !== rec.id));
              qc.removeQueries({ queryKey: keys.topology(rec.id), exact: true });
              qc.invalidateQueries({ queryKey: keys.topologies() });
              notifyOk('Topologia excluída', answer?.message);
            }}
          >
            Excluir topologia
          </Button>
          <Button disabled={!dirty || !name.trim()} onClick={() => run('Topologia salva', () => saveRecord(rec.id, { name: name.trim(), topology_type: type }))}>
            Salvar
          </Button>
        </Group>
      )}
    </Stack>
  );
}
