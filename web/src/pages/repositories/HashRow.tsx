import { Skeleton, Table, Text } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { getRpoHash } from '../../api/endpoints';
import { keys } from '../../api/keys';
import { errorText } from '../../components/ui';
import { localStamp } from './compareModel';

/** One environment's repository hashes, fetched on their own. */
export default function HashRow({ tenant, environment, enabled }: { tenant: string; environment: string; enabled: boolean }) {
  const q = useQuery({
    queryKey: keys.repositories.hash(tenant, environment),
    queryFn: ({ signal }) => getRpoHash(tenant, environment, signal),
    enabled,
    staleTime: Infinity,
    retry: false,
  });
  const cell = (text: string | undefined, mono = false) => (
    <Table.Td>
      {q.isFetching ? (
        <Skeleton height={14} width={120} />
      ) : (
        <Text size="sm" ff={mono ? 'monospace' : undefined}>
          {text ?? '—'}
        </Text>
      )}
    </Table.Td>
  );
  return (
    <Table.Tr aria-label={`Hashes de ${environment}`}>
      <Table.Td>{environment}</Table.Td>
      {q.isError && !q.isFetching ? (
        <Table.Td colSpan={4}>
          <Text size="sm" c="red">
            {errorText(q.error)}
          </Text>
        </Table.Td>
      ) : (
        <>
          {cell(q.data?.rpo_hash, true)}
          {cell(q.data && localStamp(q.data.rpo_timestamp))}
          {cell(q.data?.custom_hash, true)}
          {cell(q.data && localStamp(q.data.custom_timestamp))}
        </>
      )}
    </Table.Tr>
  );
}
