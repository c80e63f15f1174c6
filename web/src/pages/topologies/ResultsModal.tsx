import { Button, Group, Loader, Modal, Stack, Text } from '@mantine/core';
import { ErrorAlert } from '../../components/ui';
import { OutcomesTable } from './OutcomesTable';
import { Progress } from './Progress';
import { type ResultsState } from './topologyView';

/** Progress, then the result of a command on every service of a topology. */
export function ResultsModal({ results, onClose }: { results: ResultsState | null; onClose: () => void }) {
  return (
    <Modal
      opened={results !== null}
      onClose={() => !results?.running && onClose()}
      title={results?.title}
      size="lg"
      centered
      closeOnClickOutside={!results?.running}
      closeOnEscape={!results?.running}
      withCloseButton={!results?.running}
    >
      {results?.running ? (
        <Stack align="center" py="lg" gap="sm" role="status">
          <Loader />
          <Text size="sm" c="dimmed">
            Enviando comandos aos serviços…
          </Text>
          <Progress since={results.startedAt ?? 0} />
        </Stack>
      ) : results?.error ? (
        <Stack>
          <ErrorAlert title="A operação falhou" error={results.error} />
          <Group justify="flex-end">
            <Button variant="default" onClick={onClose} data-autofocus>
              Fechar
            </Button>
          </Group>
        </Stack>
      ) : (
        <Stack>
          {results?.message && <Text size="sm">{results.message}</Text>}
          {results?.outcomes && <OutcomesTable outcomes={results.outcomes} />}
          {results?.detail && (
            <Text size="xs" c="dimmed">
              Servidor: {results.detail}
            </Text>
          )}
          <Group justify="flex-end">
            <Button variant="default" onClick={onClose} data-autofocus>
              Fechar
            </Button>
          </Group>
        </Stack>
      )}
    </Modal>
  );
}
