import { useState } from 'react';
import { Badge, Button, Group, Modal, Skeleton, Stack, Switch, Table, Text, TextInput } from '@mantine/core';
import { useQueryClient } from '@tanstack/react-query';
import { createGroup, deleteGroup, updateGroup, type Group as GroupRow } from '../../api/endpoints';
import { IconPlus } from '../../components/icons';
import { EmptyState, RowActions, notifyError, notifyOk } from '../../components/ui';
import { isAdminRole } from './usersModel';
import { keys } from '../../api/keys';

const isActive = (v: unknown) => v === 1 || v === true || v === '1';

export function GroupsTab({ groups, loading }: { groups: GroupRow[]; loading: boolean }) {
  const qc = useQueryClient();
  const [editing, setEditing] = useState<{ isNew: boolean; group_id: string; name: string; active: boolean } | null>(null);
  const [busy, setBusy] = useState(false);
  const refresh = () => qc.invalidateQueries({ queryKey: keys.groups() });
  async function save() {
    if (!editing) return;
    setBusy(true);
    try {
      const r = editing.isNew
        ? await createGroup({ group_id: editing.group_id.trim(), name: editing.name.trim(), active: editing.active ? 1 : 0 })
        : await updateGroup(editing.group_id, { name: editing.name.trim(), active: editing.active ? 1 : 0 });
      notifyOk(editing.isNew ? `Grupo ${editing.group_id.trim()} criado.` : `Grupo ${editing.group_id} atualizado.`, r.message);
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
                          notifyOk(`Grupo ${g.group_id} excluído.`, (await deleteGroup(g.group_id)).message);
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

