import { useEffect, useState } from 'react';
import { Button, Group, Modal, PasswordInput, SimpleGrid, Stack, Text, TextInput } from '@mantine/core';
import { useQueryClient } from '@tanstack/react-query';
import { updateUser, verifyPassword } from '../api/endpoints';
import { emailProblem, passwordOk } from '../lib/validation';
import { useMe } from '../hooks';
import { FormError, PasswordRules, notifyOk, useSubmit } from './ui';
import { keys } from '../api/keys';

/** Users change their own name, contacts and password (never their role). */
export default function AccountModal({ opened, onClose }: { opened: boolean; onClose: () => void }) {
  const me = useMe();
  const qc = useQueryClient();
  const [f, setF] = useState({ name: '', email: '', company: '', cellphone: '', current: '', password: '', confirm: '' });
  const { busy, error, setError, submit } = useSubmit();
  useEffect(() => {
    if (!opened || !me.data) return;
    setError(null);
    setF({ name: me.data.name ?? '', email: me.data.email ?? '', company: me.data.company ?? '', cellphone: me.data.cellphone ?? '', current: '', password: '', confirm: '' });
  }, [opened, me.data]);
  const mismatch = f.password !== f.confirm;
  const mailProblem = emailProblem(f.email);
  const whyDisabled = !me.data
    ? 'Carregando seus dados…'
    : f.password && !passwordOk(f.password)
      ? 'A nova senha não atende às regras.'
      : mismatch
        ? 'A confirmação não confere com a nova senha.'
        : f.password && !f.current
          ? 'Informe a senha atual para trocá-la.'
          : mailProblem
            ? 'Corrija o e-mail.'
            : null;
  const set = (k: keyof typeof f) => (e: React.ChangeEvent<HTMLInputElement>) => setF({ ...f, [k]: e.currentTarget.value });
  return (
    <Modal opened={opened} onClose={onClose} title="Minha conta" centered size="lg">
      <Stack>
        <FormError error={error} />
        <SimpleGrid cols={{ base: 1, sm: 2 }}>
          <TextInput label="Nome" value={f.name} onChange={set('name')} />
          <TextInput label="E-mail" type="email" value={f.email} onChange={set('email')} error={mailProblem} />
          <TextInput label="Empresa" value={f.company} onChange={set('company')} />
          <TextInput label="Celular" value={f.cellphone} onChange={set('cellphone')} />
          <PasswordInput
            label="Nova senha"
            description={f.password ? <PasswordRules password={f.password} /> : 'Em branco: mantém a atual'}
            autoComplete="new-password"
            value={f.password}
            onChange={set('password')}
          />
          <PasswordInput label="Confirme a nova senha" autoComplete="new-password" value={f.confirm} onChange={set('confirm')} error={mismatch && f.confirm ? 'As senhas não conferem' : undefined} />
          {f.password && (
            <PasswordInput label="Senha atual" required autoComplete="current-password" value={f.current} onChange={set('current')} />
          )}
        </SimpleGrid>
        <Group justify="flex-end">
          {whyDisabled && (
            <Text size="xs" c="dimmed" mr="auto">
              {whyDisabled}
            </Text>
          )}
          <Button variant="default" onClick={onClose}>
            Cancelar
          </Button>
          <Button
            loading={busy}
            disabled={!!whyDisabled}
            onClick={async () => {
              await submit(async () => {
                const { password, confirm: _c, current, ...rest } = f;
                if (password) {
                  try {
                    await verifyPassword(me.data!.username, current);
                  } catch {
                    throw new Error('A senha atual não confere.');
                  }
                }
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
