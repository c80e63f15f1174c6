import { useEffect, useState } from 'react';
import { Button, Group, Modal, Select, Stack, TextInput } from '@mantine/core';
import { createConfig } from '../../api/endpoints';
import { FormError, notifyOk, useSubmit } from '../../components/ui';
import { TYPES } from './configModel';

export function NewTopologyModal({ opened, onClose, onCreated }: { opened: boolean; onClose: () => void; onCreated: (id: string) => void }) {
  const [id, setId] = useState('');
  const [name, setName] = useState('');
  const [type, setType] = useState<string | null>('production');
  const { busy, error, setError, submit } = useSubmit();
  useEffect(() => {
    if (opened) {
      setId('');
      setName('');
      setError(null);
    }
  }, [opened]);
  async function create() {
    await submit(async () => {
      const body: Record<string, unknown> = { name: name.trim(), topology_type: type, services: [], environments: [], path_to_ini: [] };
      if (id.trim()) body.id = id.trim();
      const rec = await createConfig(body);
      notifyOk(`Topologia ${name.trim()} criada.`);
      onCreated(String(rec.id));
    });
  }
  return (
    <Modal opened={opened} onClose={onClose} title="Nova topologia" centered>
      <Stack>
        <FormError error={error} />
        <TextInput label="Nome" placeholder="Produção" value={name} onChange={(e) => setName(e.currentTarget.value)} data-autofocus required />
        <TextInput
          label="Identificador"
          description="Deixe em branco para gerar um automaticamente. Use um número para poder conceder permissões por topologia."
          placeholder="ex.: 3"
          value={id}
          onChange={(e) => setId(e.currentTarget.value)}
        />
        <Select label="Tipo" data={TYPES} value={type} onChange={setType} />
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            Cancelar
          </Button>
          <Button onClick={create} loading={busy} disabled={!name.trim()}>
            Criar topologia
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
