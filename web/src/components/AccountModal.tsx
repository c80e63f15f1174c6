import { useEffect, useState } from 'react';
import { Button, Group, Modal, PasswordInput, SimpleGrid, Stack, TextInput } from '@mantine/core';
import { useQueryClient } from '@tanstack/react-query';
import { updateUser } from '../api/endpoints';
import { useMe } from '../hooks';
import { FormError, notifyOk, useSubmit } from './ui';
import { keys } from '../api/keys';

/** Users change their own name, contacts and password (never their role). */
export default function AccountModal({ opened, onClose }: { opened: boolean; onClose: () => void }) {
  const me = useMe();
  const qc = useQueryClient();
  const [f, setF] = useState({ name: '', email: '', company: '', cellphone: '', password: '', confirm: '' });
  const { busy, error, setError, submit } = useSubmit();
  useEffect(() => {
    if (!opened || !me.data) return;
    setError(null);
    setF({ name: me.data.name ?? '', email: me.data.email ?? '', company: me.data.company ?? '', cellphone: me.data.cellphone ?? '', password: '', confirm: '' });
  }, [opened, me.data]);
  const mismatch = f.password !== f.confirm;
  const set = (k: keyof typeof f) => (e: React.ChangeEvent<HTMLInputElement>) => setF({ ...f, [k]: e.currentTarget.value });
  return (
    <Modal opened={opened} onClose={onClose} title="Minha conta" centered size="lg">
      <Stack>
        <FormError error={error} />
        <SimpleGrid cols={{ base: 1, sm: 2 }}>
          <TextInput label="Nome" value={f.name} onChange={set('name')} />
          <TextInput label="E-mail" value={f.email} onChange={set('email')} />
          <TextInput label="Empresa" value={f.company} onChange={set('company')} />
          <TextInput label="Celular" value={f.cellphone} onChange={set('cellphone')} />
          <PasswordInput label="Nova senha" description="Em branco: mantém a atual" autoComplete="new-password" value={f.password} onChange={set('password')} />
          <PasswordInput label="Confirme a nova senha" autoComplete="new-password" value={f.confirm} onChange={set('confirm')} error={mismatch && f.confirm ? 'As senhas não conferem' : undefined} />
        </SimpleGrid>
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            Cancelar
          </Button>
          <Button
            loading={busy}
            disabled={!me.data || mismatch}
            onClick={async () => {
              await submit(async () => {
                const { password, confirm: _c, ...rest } = f;
                const r = await updateUser(me.data!.username, { ...rest, ...(password ? { password } : {}) });
                notifyOk('Seus dados foram salvos.', r.message);
                qc.invalidateQueries({ queryKey: keys.me.all() });
                onClose();
              });
            }}
          >
            Salvar
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
