import { Text, Tooltip } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { getVersion } from '../api/endpoints';
import { keys } from '../api/keys';

function formatBuild(build: string) {
  const d = new Date(build);
  return Number.isNaN(d.getTime())
    ? build
    : d.toLocaleString('pt-BR', { dateStyle: 'short', timeStyle: 'short' });
}

export function ServerVersion() {
  const { data, isError } = useQuery({ queryKey: keys.version(), queryFn: ({ signal }) => getVersion(signal), staleTime: Infinity });
  if (isError) return <Text size="xs" c="dimmed">Versão do servidor indisponível</Text>;
  if (!data) return <Text size="xs" c="dimmed">Consultando versão…</Text>;
  return (
    <Tooltip label={`Build ${formatBuild(data.build)}`}>
      <Text size="xs" c="dimmed">
        Servidor Brimvale v{data.version}
      </Text>
    </Tooltip>
  );
}
