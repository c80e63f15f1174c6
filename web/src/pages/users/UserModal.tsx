import { useEffect, useMemo, useState } from 'react';
import { Button, Group, Modal, PasswordInput, Select, SimpleGrid, Stack, Text, TextInput } from '@mantine/core';
import { useQueryClient } from '@tanstack/react-query';
import { createUser, updateUser, type Group as GroupRow, type User } from '../../api/endpoints';
import { FormError, PasswordRules, notifyOk, useSubmit } from '../../components/ui';
import { emailProblem, passwordOk } from '../../lib/validation';
import { isAdminRole } from './usersModel';
import { keys } from '../../api/keys';

interface UserForm {
  username: string;
  password: string;
  name: string;
  role: string;
  email: string;
  company: string;
  cellphone: string;
}

export function UserModal({
  user,
  groups,
  opened,
  onClose,
}: {
  user: User | null;
  groups: GroupRow[];
  opened: boolean;
  onClose: () => void;
}) {
  const qc = useQueryClient();
  const blank: UserForm = { username: '', password: '', name: '', role: '', email: '', company: '', cellphone: '' };
  const [f, setF] = useState<UserForm>(blank);
  const { busy, error, setError, submit } = useSubmit();
  useEffect(() => {
    if (!opened) return;
    setError(null);
    setF(
      user
        ? {
            username: user.username,
            password: '',
            name: user.name ?? '',
            role: user.role ?? '',
            email: user.email ?? '',
            company: user.company ?? '',
            cellphone: user.cellphone ?? '',
          }
        : blank,
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [opened, user]);
  const roles = useMemo(() => {
    const list = [{ value: 'admin', label: 'Administrador (admin)' }, ...groups.filter((g) => !isAdminRole(g.group_id)).map((g) => ({ value: g.group_id, label: `${g.name} (${g.group_id})` }))];
    if (f.role && !list.some((r) => r.value === f.role)) list.push({ value: f.role, label: `${f.role} (grupo inexistente)` });
    return list;
  }, [groups, f.role]);
  const isNew = user === null;
  const pwProblem = f.password && !passwordOk(f.password);
  const mailProblem = emailProblem(f.email);
  const missing = [!f.username.trim() && 'o usuário', !f.role && 'o perfil', isNew && !f.password && 'a senha'].filter(Boolean);
  const whyDisabled = missing.length
    ? `Preencha ${missing.join(', ')}.`
    : pwProblem
      ? 'A senha não atende às regras.'
      : mailProblem
        ? 'Corrija o e-mail.'
        : null;
  const valid = !whyDisabled;
  const noGroups = !groups.some((g) => !isAdminRole(g.group_id));

  async function save() {
    await submit(async () => {
      const r = isNew
        ? await createUser({ ...f, username: f.username.trim() })
        : await updateUser(f.username, {
            name: f.name,
            role: f.role,
            email: f.email,
            company: f.company,
            cellphone: f.cellphone,
            ...(f.password ? { password: f.password } : {}),
          });
      notifyOk(isNew ? `Usuário ${f.username} criado.` : `Usuário ${f.username} atualizado.`, r.message);
      qc.invalidateQueries({ queryKey: keys.users() });
      qc.invalidateQueries({ queryKey: keys.me.all() });
      onClose();
    });
  }

  const field = (k: keyof UserForm) => ({
    value: f[k],
    onChange: (e: React.ChangeEvent<HTMLInputElement>) => setF({ ...f, [k]: e.currentTarget.value }),
  });

  return (
    <Modal opened={opened} onClose={onClose} title={isNew ? 'Novo usuário' : `Editar ${user?.username}`} centered size="lg">
      <Stack>
        <FormError error={error} />
        <SimpleGrid cols={{ base: 1, sm: 2 }}>
          <TextInput label="Usuário" required disabled={!isNew} autoComplete="off" data-autofocus {...field('username')} />
          <PasswordInput
            label="Senha"
            required={isNew}
            description={isNew ? <PasswordRules password={f.password} /> : f.password ? <PasswordRules password={f.password} /> : 'Em branco: mantém a senha atual'}
            autoComplete="new-password"
            {...field('password')}
          />
          <TextInput label="Nome" {...field('name')} />
          <Select
            label="Perfil"
            required
            description={
              noGroups
                ? 'Nenhum grupo cadastrado: crie um na aba Grupos para dar a este usuário direitos limitados.'
                : 'Administrador ou o grupo do usuário'
            }
            data={roles}
            value={f.role || null}
            onChange={(v) => setF({ ...f, role: v ?? '' })}
            searchable
            allowDeselect={false}
          />
          <TextInput label="E-mail" type="email" {...field('email')} error={mailProblem} />
          <TextInput label="Empresa" {...field('company')} />
          <TextInput label="Celular" {...field('cellphone')} />
        </SimpleGrid>
        <Group justify="flex-end">
          {whyDisabled && (
            <Text size="xs" c="dimmed" mr="auto" data-testid="why-disabled">
              {whyDisabled}
            </Text>
          )}
          <Button variant="default" onClick={onClose}>
            Cancelar
          </Button>
          <Button onClick={save} loading={busy} disabled={!valid}>
            {isNew ? 'Criar usuário' : 'Salvar'}
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
