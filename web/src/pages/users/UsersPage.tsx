import { useEffect, useMemo, useState } from 'react';
import {
  Alert,
  Badge,
  Button,
  Checkbox,
  Group,
  Modal,
  Paper,
  PasswordInput,
  Progress,
  Select,
  SimpleGrid,
  Skeleton,
  Stack,
  Switch,
  Table,
  Text,
  TextInput,
  Tooltip,
} from '@mantine/core';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { api, strings } from '../../api';
import {
  createGroup,
  createUser,
  deleteGroup,
  deleteUser,
  getGroups,
  getUsers,
  updateGroup,
  updateUser,
  type Group as GroupRow,
  type User,
} from '../../api/endpoints';
import { IconAlert, IconPlus, IconShield } from '../../components/icons';
import { EmptyState, ErrorAlert, FormError, PageHeader, PageTabs, QueryView, RowActions, TopologySelect, errorText, notifyError, notifyOk, useSubmit } from '../../components/ui';
import { useIsAdmin, useSession, useTopologies } from '../../hooks';
import {
  ACCESS_PATH,
  PermissionMatrix,
  storedTopologyId,
  type AccessKind,
  type AccessRow,
} from '../../lib/permissions';

const isActive = (v: unknown) => v === 1 || v === true || v === '1';
const isAdminRole = (r: string | null | undefined) => (r ?? '').toLowerCase() === 'admin';

// ---- Users ------------------------------------------------------------------

interface UserForm {
  username: string;
  password: string;
  name: string;
  role: string;
  email: string;
  company: string;
  cellphone: string;
}

function UserModal({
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
  const valid = f.username.trim() && f.role && (!isNew || f.password);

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
      notifyOk(r.message);
      qc.invalidateQueries({ queryKey: ['users'] });
      qc.invalidateQueries({ queryKey: ['me'] });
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
            description={isNew ? undefined : 'Em branco: mantém a senha atual'}
            autoComplete="new-password"
            {...field('password')}
          />
          <TextInput label="Nome" {...field('name')} />
          <Select
            label="Perfil"
            required
            description="Administrador ou o grupo do usuário"
            data={roles}
            value={f.role || null}
            onChange={(v) => setF({ ...f, role: v ?? '' })}
            searchable
            allowDeselect={false}
          />
          <TextInput label="E-mail" type="email" {...field('email')} />
          <TextInput label="Empresa" {...field('company')} />
          <TextInput label="Celular" {...field('cellphone')} />
        </SimpleGrid>
        <Group justify="flex-end">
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

function UsersTab({ groups }: { groups: GroupRow[] }) {
  const users = useQuery({ queryKey: ['users'], queryFn: ({ signal }) => getUsers(signal) });
  const qc = useQueryClient();
  const me = useSession()?.username;
  const [editing, setEditing] = useState<{ user: User | null } | null>(null);
  const [filter, setFilter] = useState('');
  const groupName = new Map(groups.map((g) => [g.group_id, g.name]));
  const list = (users.data ?? []).filter((u) =>
    [u.username, u.name, u.email, u.role].some((v) => (v ?? '').toLowerCase().includes(filter.toLowerCase())),
  );
  return (
    <Stack>
      <Group justify="space-between">
        <TextInput placeholder="Buscar usuário" value={filter} onChange={(e) => setFilter(e.currentTarget.value)} w={280} />
        <Button leftSection={<IconPlus size={16} />} onClick={() => setEditing({ user: null })}>
          Novo usuário
        </Button>
      </Group>
      <QueryView
        query={users}
        errorTitle="Não foi possível listar os usuários"
        height={160}
        empty={!list.length && <EmptyState title={filter ? 'Nenhum usuário encontrado' : 'Nenhum usuário'}>Crie um usuário e escolha o grupo dele.</EmptyState>}
      >
        {() => (
            <Table.ScrollContainer minWidth={640}>
              <Table striped highlightOnHover verticalSpacing="xs">
                <Table.Thead>
                  <Table.Tr>
                    <Table.Th>Usuário</Table.Th>
                    <Table.Th>Nome</Table.Th>
                    <Table.Th>Perfil</Table.Th>
                    <Table.Th>E-mail</Table.Th>
                    <Table.Th>Empresa</Table.Th>
                    <Table.Th />
                  </Table.Tr>
                </Table.Thead>
                <Table.Tbody>
                  {list.map((u) => (
                    <Table.Tr key={u.username} data-user={u.username}>
                      <Table.Td ff="monospace">{u.username}</Table.Td>
                      <Table.Td>{u.name}</Table.Td>
                      <Table.Td>
                        {isAdminRole(u.role) ? (
                          <Badge color="brand" leftSection={<IconShield size={12} />} tt="none">
                            Administrador
                          </Badge>
                        ) : (
                          <Badge variant="light" color={groupName.has(u.role ?? '') ? 'gray' : 'orange'} tt="none">
                            {groupName.get(u.role ?? '') ?? u.role ?? '—'}
                          </Badge>
                        )}
                      </Table.Td>
                      <Table.Td>{u.email}</Table.Td>
                      <Table.Td>{u.company}</Table.Td>
                      <Table.Td>
                        <RowActions
                          editLabel={`Editar ${u.username}`}
                          onEdit={() => setEditing({ user: u })}
                          removeLabel={`Excluir ${u.username}`}
                          removeDisabled={u.username === me}
                          ask={{ title: 'Excluir usuário', message: `Excluir o usuário ${u.username}? Ele não poderá mais entrar.`, confirm: 'Excluir' }}
                          onRemove={async () => {
                            try {
                              notifyOk((await deleteUser(u.username)).message);
                            } catch (e) {
                              notifyError(e);
                            }
                            qc.invalidateQueries({ queryKey: ['users'] });
                          }}
                        />
                      </Table.Td>
                    </Table.Tr>
                  ))}
                </Table.Tbody>
              </Table>
            </Table.ScrollContainer>
        )}
      </QueryView>
      <UserModal opened={editing !== null} user={editing?.user ?? null} groups={groups} onClose={() => setEditing(null)} />
    </Stack>
  );
}

// ---- Groups -----------------------------------------------------------------

function GroupsTab({ groups, loading }: { groups: GroupRow[]; loading: boolean }) {
  const qc = useQueryClient();
  const [editing, setEditing] = useState<{ isNew: boolean; group_id: string; name: string; active: boolean } | null>(null);
  const [busy, setBusy] = useState(false);
  const refresh = () => qc.invalidateQueries({ queryKey: ['groups'] });
  async function save() {
    if (!editing) return;
    setBusy(true);
    try {
      const r = editing.isNew
        ? await createGroup({ group_id: editing.group_id.trim(), name: editing.name.trim(), active: editing.active ? 1 : 0 })
        : await updateGroup(editing.group_id, { name: editing.name.trim(), active: editing.active ? 1 : 0 });
      notifyOk(r.message);
      setEditing(null);
    } catch (e) {
      notifyError(e);
    } finally {
      setBusy(false);
      refresh();
    }
  }
  return (
    <Stack>
      <Group justify="space-between">
        <Text size="sm" c="dimmed">
          O perfil de cada usuário é o identificador do seu grupo. Os direitos são dados aos grupos na aba Permissões.
        </Text>
        <Button leftSection={<IconPlus size={16} />} onClick={() => setEditing({ isNew: true, group_id: '', name: '', active: true })}>
          Novo grupo
        </Button>
      </Group>
      {loading ? (
        <Skeleton height={120} />
      ) : !groups.length ? (
        <EmptyState title="Nenhum grupo">Crie grupos para organizar os direitos dos usuários.</EmptyState>
      ) : (
        <Table.ScrollContainer minWidth={480}>
          <Table striped verticalSpacing="xs">
            <Table.Thead>
              <Table.Tr>
                <Table.Th>Identificador</Table.Th>
                <Table.Th>Nome</Table.Th>
                <Table.Th>Situação</Table.Th>
                <Table.Th />
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {groups.map((g) => (
                <Table.Tr key={g.group_id}>
                  <Table.Td ff="monospace">{g.group_id}</Table.Td>
                  <Table.Td>{g.name}</Table.Td>
                  <Table.Td>
                    <Badge variant="light" color={isActive(g.active) ? 'teal' : 'gray'} tt="none">
                      {isActive(g.active) ? 'Ativo' : 'Inativo'}
                    </Badge>
                  </Table.Td>
                  <Table.Td>
                    <RowActions
                      editLabel={`Editar grupo ${g.group_id}`}
                      onEdit={() => setEditing({ isNew: false, group_id: g.group_id, name: g.name, active: isActive(g.active) })}
                      removeLabel={`Excluir grupo ${g.group_id}`}
                      removeDisabled={isAdminRole(g.group_id)}
                      ask={{
                        title: 'Excluir grupo',
                        message: `Excluir o grupo ${g.name}? Usuários e permissões do grupo permanecem e deixam de ter um grupo válido.`,
                        confirm: 'Excluir',
                      }}
                      onRemove={async () => {
                        try {
                          notifyOk((await deleteGroup(g.group_id)).message);
                        } catch (e) {
                          notifyError(e);
                        }
                        refresh();
                      }}
                    />
                  </Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
        </Table.ScrollContainer>
      )}
      <Modal opened={editing !== null} onClose={() => setEditing(null)} title={editing?.isNew ? 'Novo grupo' : 'Editar grupo'} centered>
        {editing && (
          <Stack>
            <TextInput label="Identificador" description="Valor usado como perfil dos usuários" value={editing.group_id} disabled={!editing.isNew} onChange={(e) => setEditing({ ...editing, group_id: e.currentTarget.value })} data-autofocus />
            <TextInput label="Nome" value={editing.name} onChange={(e) => setEditing({ ...editing, name: e.currentTarget.value })} />
            <Switch label="Ativo" checked={editing.active} onChange={(e) => setEditing({ ...editing, active: e.currentTarget.checked })} />
            <Group justify="flex-end">
              <Button variant="default" onClick={() => setEditing(null)}>
                Cancelar
              </Button>
              <Button onClick={save} loading={busy} disabled={!editing.group_id.trim() || !editing.name.trim()}>
                Salvar
              </Button>
            </Group>
          </Stack>
        )}
      </Modal>
    </Stack>
  );
}

// ---- Permissions matrix -------------------------------------------------------

const FLAG_LABELS: Record<AccessKind, string[]> = {
  topology: ['Ver a topologia', 'Operar serviços', 'Editar INI', 'Liberações (promoção, patch)', 'Administrar'],
  environment: [
    'Promover RPO, atualizar RPO, situação e tipo',
    'Compilar, gerar e aplicar patch',
    'Remover o ambiente',
    'Alterar chaves INI (propriedades)',
    'Reservado',
  ],
  service: ['Ver o serviço', 'Iniciar', 'Parar', 'Reiniciar', 'Editar o INI'],
};

function FlagCell({
  m,
  kind,
  topologyId,
  subject,
  group,
  onToggle,
  disabled,
}: {
  m: PermissionMatrix;
  kind: AccessKind;
  topologyId: string;
  subject: string;
  group: string;
  onToggle: (i: number) => void;
  disabled: boolean;
}) {
  const flags = m.get(kind, topologyId, subject, group);
  const edited = m.isEdited(kind, topologyId, subject, group);
  return (
    <Group gap={4} wrap="nowrap" justify="center" p={4} style={{ borderRadius: 6, background: edited ? 'var(--mantine-color-yellow-light)' : undefined }}>
      {flags.map((v, i) => (
        <Tooltip key={i} label={`${String(i + 1).padStart(2, '0')} · ${FLAG_LABELS[kind][i]}`}>
          <Checkbox
            size="xs"
            checked={v}
            disabled={disabled}
            aria-label={`${FLAG_LABELS[kind][i]} · ${subject || 'topologia'} · grupo ${group}`}
            onChange={() => onToggle(i)}
          />
        </Tooltip>
      ))}
    </Group>
  );
}

function PermissionsTab({ groups }: { groups: GroupRow[] }) {
  const topologies = useTopologies();
  const qc = useQueryClient();
  const [topology, setTopology] = useState<string | null>(null);
  const tid = topology ?? (topologies.data ?? []).find((t) => typeof t.id === 'string')?.id ?? null;
  const rec = (topologies.data ?? []).find((t) => t.id === tid);
  const numericId = tid !== null && storedTopologyId(tid) !== null;
  const editable = groups.filter((g) => !isAdminRole(g.group_id));
  const key = String(storedTopologyId(tid ?? '') ?? '');

  const rows = useQuery({
    queryKey: ['access', key, editable.map((g) => g.group_id).join(',')],
    enabled: numericId && editable.length > 0,
    queryFn: async ({ signal }) => {
      const enc = encodeURIComponent;
      const per = await Promise.all(
        editable.map(async (g) => {
          const [t, e] = await Promise.all([
            api.get<AccessRow[] | null>(`/topology_access/${enc(key)}/${enc(g.group_id)}`, { signal }),
            api.get<AccessRow[] | null>(`/environment_access/${enc(key)}/${enc(g.group_id)}`, { signal }),
          ]);
          return { t: t ?? [], e: e ?? [] };
        }),
      );
      const services = (await api.get<AccessRow[] | null>('/service_access', { signal })) ?? [];
      return PermissionMatrix.from([
        { kind: 'topology', rows: per.flatMap((p) => p.t) },
        { kind: 'environment', rows: per.flatMap((p) => p.e) },
        { kind: 'service', rows: services.filter((r) => String(r.topology_id) === key) },
      ]);
    },
  });
  const [m, setM] = useState<PermissionMatrix | null>(null);
  useEffect(() => setM(rows.data ?? null), [rows.data]);
  const [saving, setSaving] = useState<{ done: number; total: number } | null>(null);
  const [failures, setFailures] = useState<string[]>([]);

  async function save() {
    if (!m) return;
    const changes = m.changes();
    setFailures([]);
    setSaving({ done: 0, total: changes.length });
    const failed: string[] = [];
    for (const [i, c] of changes.entries()) {
      try {
        await api.post(ACCESS_PATH[c.kind], c.body);
      } catch (e) {
        failed.push(`${c.subject || 'Topologia'} · ${c.group}: ${errorText(e)}`);
      }
      setSaving({ done: i + 1, total: changes.length });
    }
    setSaving(null);
    setFailures(failed);
    if (!failed.length) notifyOk(`${changes.length} permiss${changes.length === 1 ? 'ão salva' : 'ões salvas'}.`);
    await qc.invalidateQueries({ queryKey: ['access'] });
  }

  const toggle = (kind: AccessKind, subject: string, group: string) => (i: number) =>
    m && setM(m.toggle(kind, key, subject, group, i));

  const section = (kind: AccessKind, title: string, subjects: string[]) => (
    <>
      <Table.Tr>
        <Table.Th colSpan={editable.length + 1} bg="var(--mantine-color-default-hover)">
          {title}
          <Text span size="xs" c="dimmed" fw={400} ml="sm">
            {FLAG_LABELS[kind].map((l, i) => `${String(i + 1).padStart(2, '0')} ${l}`).join(' · ')}
          </Text>
        </Table.Th>
      </Table.Tr>
      {subjects.length === 0 && (
        <Table.Tr>
          <Table.Td colSpan={editable.length + 1}>
            <Text size="sm" c="dimmed" fs="italic">
              Nenhum item cadastrado nesta topologia.
            </Text>
          </Table.Td>
        </Table.Tr>
      )}
      {subjects.map((s) => (
        <Table.Tr key={kind + s} data-row={`${kind}:${s}`}>
          <Table.Td ff={kind === 'topology' ? undefined : 'monospace'} fz="sm">
            {kind === 'topology' ? (typeof rec?.name === 'string' ? rec.name : tid) : s}
          </Table.Td>
          {editable.map((g) => (
            <Table.Td key={g.group_id} data-group={g.group_id}>
              {m && <FlagCell m={m} kind={kind} topologyId={key} subject={s} group={g.group_id} onToggle={toggle(kind, s, g.group_id)} disabled={!!saving} />}
            </Table.Td>
          ))}
        </Table.Tr>
      ))}
    </>
  );

  return (
    <Stack>
      <Group align="flex-end">
        <TopologySelect value={tid} onChange={setTopology} w={320} />
        {m && m.dirty > 0 && (
          <Group gap="xs">
            <Badge color="yellow" variant="light" size="lg" tt="none">
              {m.dirty} alteraç{m.dirty === 1 ? 'ão' : 'ões'} não salva{m.dirty === 1 ? '' : 's'}
            </Badge>
            <Button variant="default" onClick={() => setM(rows.data ?? null)} disabled={!!saving}>
              Descartar
            </Button>
            <Button onClick={save} loading={!!saving}>
              Salvar permissões
            </Button>
          </Group>
        )}
      </Group>
      {saving && <Progress value={(saving.done / Math.max(1, saving.total)) * 100} animated />}
      {failures.length > 0 && (
        <Alert color="red" variant="light" icon={<IconAlert />} title="Algumas permissões não foram salvas">
          {failures.map((f) => (
            <Text key={f} size="sm">
              {f}
            </Text>
          ))}
        </Alert>
      )}
      {!tid ? (
        <EmptyState title="Nenhuma topologia">Cadastre topologias em Configuração para conceder direitos sobre elas.</EmptyState>
      ) : !numericId ? (
        <Alert color="yellow" variant="light" icon={<IconAlert />} title="Identificador não numérico">
          As tabelas de permissão guardam a topologia pelo número. A topologia “{tid}” tem identificador textual, então seus direitos
          não podem ser gravados. Cadastre a topologia com um identificador numérico para conceder direitos por ambiente e serviço.
        </Alert>
      ) : !editable.length ? (
        <EmptyState title="Nenhum grupo além de administradores">
          Administradores têm todos os direitos. Crie um grupo na aba Grupos para conceder direitos a outros usuários.
        </EmptyState>
      ) : rows.isError ? (
        <ErrorAlert title="Não foi possível ler as permissões" error={rows.error} onRetry={() => rows.refetch()} />
      ) : !m ? (
        <Skeleton height={200} />
      ) : (
        <Paper withBorder radius="md">
          <Table.ScrollContainer minWidth={240 + editable.length * 150}>
            <Table verticalSpacing={4} withColumnBorders>
              <Table.Thead>
                <Table.Tr>
                  <Table.Th>Direitos 01 a 05 por grupo</Table.Th>
                  {editable.map((g) => (
                    <Table.Th key={g.group_id} ta="center">
                      {g.name}
                      <Text size="xs" c="dimmed" ff="monospace">
                        {g.group_id}
                      </Text>
                    </Table.Th>
                  ))}
                </Table.Tr>
              </Table.Thead>
              <Table.Tbody>
                {section('topology', 'Topologia', [''])}
                {section('environment', 'Ambientes', strings(rec?.environments))}
                {section('service', 'Serviços', strings(rec?.services))}
              </Table.Tbody>
            </Table>
          </Table.ScrollContainer>
          <Text size="xs" c="dimmed" p="sm">
            Passe o mouse sobre cada caixa para ver o direito. Nos ambientes, o servidor verifica os direitos 01 a 04; os direitos de
            topologia e de serviço orientam o que a interface mostra. Administradores têm todos os direitos.
          </Text>
        </Paper>
      )}
    </Stack>
  );
}

export default function UsersPage() {
  const isAdmin = useIsAdmin();
  const groups = useQuery({ queryKey: ['groups'], queryFn: ({ signal }) => getGroups(signal) });
  const list = groups.data ?? [];
  if (isAdmin === false) {
    return (
      <EmptyState title="Acesso restrito">Somente administradores gerenciam usuários, grupos e permissões.</EmptyState>
    );
  }
  return (
    <Stack gap="lg">
      <PageHeader title="Usuários e permissões" description="Contas de acesso, grupos e os direitos de cada grupo por topologia, ambiente e serviço." />
      {groups.isError && <ErrorAlert title="Não foi possível listar os grupos" error={groups.error} onRetry={() => groups.refetch()} />}
      <PageTabs
        defaultValue="usuarios"
        tabs={[
          { value: 'usuarios', label: 'Usuários', panel: <UsersTab groups={list} /> },
          { value: 'grupos', label: 'Grupos', panel: <GroupsTab groups={list} loading={groups.isPending} /> },
          { value: 'permissoes', label: 'Permissões', panel: <PermissionsTab groups={list} /> },
        ]}
      />
    </Stack>
  );
}
