import { Stack } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { getGroups } from '../../api/endpoints';
import { EmptyState, ErrorAlert, PageHeader, PageTabs } from '../../components/ui';
import { useIsAdmin } from '../../hooks';
import { GroupsTab } from './GroupsTab';
import { PermissionsTab } from './PermissionsTab';
import { UsersTab } from './UsersTab';
import { keys } from '../../api/keys';

export default function UsersPage() {
  const isAdmin = useIsAdmin();
  const groups = useQuery({ queryKey: keys.groups(), queryFn: ({ signal }) => getGroups(signal) });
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
