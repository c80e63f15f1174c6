import { Alert, Button, Group, Skeleton, Text } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { checkCompiler } from '../../api/endpoints';
import { keys } from '../../api/keys';
import { errorText } from '../../components/ui';

/** Whether the topology's configured compiler executable is in place and runnable by everyone. */
export default function CompilerStatus({ tenant }: { tenant: string }) {
  const q = useQuery({
    queryKey: keys.repositories.compilerCheck(tenant),
    queryFn: ({ signal }) => checkCompiler(tenant, signal),
    retry: false,
  });
  if (q.isPending) return <Skeleton height={64} maw={740} />;
  const ok = !q.isError && q.data.ok;
  const message = q.isError ? errorText(q.error) : q.data.message;
  return (
    <Alert color={ok ? 'teal' : 'orange'} title={ok ? 'Compiler configurado' : 'Compiler com problema'} maw={740} aria-label="Situação do compiler">
      <Group justify="space-between" wrap="nowrap" align="start">
        <Text size="sm">{message}</Text>
        <Button size="xs" variant="default" onClick={() => q.refetch()} loading={q.isFetching} style={{ flexShrink: 0 }}>
          Verificar
        </Button>
      </Group>
    </Alert>
  );
}
