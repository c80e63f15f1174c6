import { useState } from 'react';
import { Badge, Button, Group, Stack, Table, TextInput } from '@mantine/core';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { deleteUser, getUsers, type Group as GroupRow, type User } from '../../api/endpoints';
import { IconPlus, IconShield } from '../../components/icons';
import { EmptyState, QueryView, RowActions, notifyError, notifyOk } from '../../components/ui';
import { useSession } from '../../hooks';
import { UserModal } from './UserModal';
import { isAdminRole } from './usersModel';
import { keys } from '../../api/keys';

export function UsersTab({ groups }: { groups: GroupRow[] }) {
  const users = useQuery({ queryKey: keys.users(), queryFn: ({ signal }) => getUsers(signal) });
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
                              notifyOk(`Usuário ${u.username} excluído.`, (await deleteUser(u.username)).message);
                            } catch (e) {
                              notifyError(e);
                            }
                            qc.invalidateQueries({ queryKey: keys.users() });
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

