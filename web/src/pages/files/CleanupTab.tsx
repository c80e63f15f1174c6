import { useState } from 'react';
import { Alert, Button, Card, Code, Group, SimpleGrid, Stack, Text, Title, Tooltip } from '@mantine/core';
import { strings, type Topology } from '../../api';
import { cleanupFiles, type CleanupAnswer, type CleanupMode } from '../../api/endpoints';
import { IconCheck, IconTrash } from '../../components/icons';
import { FormError, confirm, errorText } from '../../components/ui';
import { useTopologyRights } from '../../hooks';
import { CLEANUP_MODES } from './filesModel';

/** Deletes temporary and log files under the RootPath of the topology's first environment. */
export default function CleanupTab({ topology }: { topology: Topology }) {
  const rights = useTopologyRights(topology.id);
  const env = strings(topology.environments)[0] ?? '';
  const ini = strings(topology.path_to_ini)[0] ?? '';
  const [busy, setBusy] = useState<CleanupMode | null>(null);
  const [result, setResult] = useState<(CleanupAnswer & { mode: CleanupMode }) | null>(null);
  const [error, setError] = useState<string | null>(null);
  const missing = !env ? 'A topologia não tem ambientes cadastrados.' : !ini ? 'A topologia não tem arquivos INI cadastrados.' : null;

  async function run(mode: CleanupMode) {
    const m = CLEANUP_MODES[mode];
    const ok = await confirm({
      title: m.title,
      message: (
        <Stack gap="xs">
          <Text size="sm">
            Serão apagados, em todas as subpastas do RootPath do ambiente <b>{env}</b> (lido de <Code>{ini}</Code>), os arquivos cujo nome
            corresponda a:
          </Text>
          <Group gap={6}>
            {m.patterns.map((p) => (
              <Code key={p}>{p}</Code>
            ))}
          </Group>
          <Text size="sm">Os arquivos apagados não podem ser recuperados. Prefira fazer a limpeza com os serviços parados.</Text>
        </Stack>
      ),
      confirm: 'Apagar arquivos',
      danger: true,
    });
    if (!ok) return;
    setBusy(mode);
    setError(null);
    setResult(null);
    try {
      setResult({ ...(await cleanupFiles(topology.id, mode)), mode });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(null);
    }
  }

  return (
    <Stack gap="md">
      <Text size="sm" c="dimmed">
        A limpeza percorre a pasta RootPath do primeiro ambiente da topologia
        {env ? (
          <>
            {' '}
            (<b>{env}</b>)
          </>
        ) : null}{' '}
        e apaga os arquivos que correspondem aos padrões do modo escolhido.
      </Text>
      {missing && (
        <Alert color="yellow" variant="light">
          {missing}
        </Alert>
      )}
      <FormError error={error} title="Não foi possível fazer a limpeza" />
      {result && (
        <Alert
          color={result.failed ? 'yellow' : 'teal'}
          variant="light"
          icon={<IconCheck />}
          title={`${CLEANUP_MODES[result.mode].title}: concluída`}
          data-testid="cleanup-result"
        >
          <Text size="sm">
            {result.deleted} arquivo(s) apagado(s)
            {result.failed ? `, ${result.failed} não puderam ser apagados (veja o log do servidor)` : ''} em <Code>{result.rootpath}</Code>.
          </Text>
        </Alert>
      )}
      <SimpleGrid cols={{ base: 1, sm: 2 }}>
        {(Object.keys(CLEANUP_MODES) as CleanupMode[]).map((mode) => {
          const m = CLEANUP_MODES[mode];
          return (
            <Card key={mode}>
              <Stack gap="xs" h="100%">
                <Title order={3} size="h5">
                  {m.title}
                </Title>
                <Text size="sm" c="dimmed">
                  {m.help}
                </Text>
                <Group gap={6}>
                  {m.patterns.map((p) => (
                    <Code key={p}>{p}</Code>
                  ))}
                </Group>
                <Group mt="auto" pt="xs">
                  <Tooltip label="Seu grupo não opera os serviços desta topologia" disabled={rights.operateServices}>
                    <Button
                      color="red"
                      variant="light"
                      leftSection={<IconTrash size={16} />}
                      disabled={!!missing || !rights.operateServices || busy !== null}
                      loading={busy === mode}
                      onClick={() => run(mode)}
                    >
                      {mode === 'all' ? 'Limpar tudo' : 'Limpar .tsk'}
                    </Button>
                  </Tooltip>
                </Group>
              </Stack>
            </Card>
          );
        })}
      </SimpleGrid>
    </Stack>
  );
}
