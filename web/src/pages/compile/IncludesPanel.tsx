import { useState } from 'react';
import { Alert, Button, FileInput, Group, List, ScrollArea, Stack, Text } from '@mantine/core';
import { uploadIncludes, type IncludesAnswer } from '../../api/endpoints';
import { FormError, TopologySelect, confirm, errorText } from '../../components/ui';
import { useTopologies } from '../../hooks';
import { ARCHIVE_FILE } from '../../lib/patchObjects';

/** Replaces the include files of the topology's compiler with those of an uploaded archive. */
export default function IncludesPanel() {
  const topologies = useTopologies();
  const [tenant, setTenant] = useState<string | null>(null);
  const [file, setFile] = useState<File | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [answer, setAnswer] = useState<IncludesAnswer | null>(null);
  const topo = (topologies.data ?? []).find((t) => t.id === tenant);
  const fileError = file && !ARCHIVE_FILE.test(file.name) ? 'Envie um arquivo .zip, .tar.gz ou .tgz' : null;

  async function submit() {
    if (!tenant || !file || fileError) return;
    const ok = await confirm({
      title: 'Enviar includes',
      message: 'A pasta includes do compilador será esvaziada (menos os arquivos .log) e receberá o conteúdo do pacote.',
      confirm: 'Enviar',
      danger: true,
    });
    if (!ok) return;
    setBusy(true);
    setError(null);
    setAnswer(null);
    try {
      setAnswer(await uploadIncludes(tenant, file));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }

  return (
    <Stack gap="md">
      <Group grow align="flex-start">
        <TopologySelect value={tenant} onChange={setTenant} />
        <FileInput
          label="Pacote de includes"
          description=".zip, .tar.gz ou .tgz"
          placeholder="Escolha o arquivo"
          clearable
          accept=".zip,.tgz,.gz"
          value={file}
          onChange={setFile}
          error={fileError}
        />
      </Group>
      {topo && (
        <Text size="xs" c="dimmed">
          Destino: pasta includes ao lado de <code>{topo.path_to_compiler || '(compilador não configurado)'}</code>. A compilação usa a
          pasta definida em Configuração: <code>{topo.includes || '(não definida)'}</code>.
        </Text>
      )}
      <Group>
        <Button onClick={submit} loading={busy} disabled={!tenant || !file || !!fileError}>
          Enviar includes
        </Button>
      </Group>
      <FormError error={error} title="Falha no envio" />
      {answer && (
        <Alert color="teal" title="Includes instalados">
          <Stack gap={4}>
            <Text size="sm">{answer.message}</Text>
            <Text size="sm">
              Pasta: <code>{answer.destination}</code>
            </Text>
            <ScrollArea.Autosize mah={180} type="auto">
              <List size="sm">
                {answer.files.map((f) => (
                  <List.Item key={f}>{f}</List.Item>
                ))}
              </List>
            </ScrollArea.Autosize>
          </Stack>
        </Alert>
      )}
    </Stack>
  );
}
