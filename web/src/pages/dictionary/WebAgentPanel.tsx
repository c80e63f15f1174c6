import { useState } from 'react';
import { Badge, Button, FileInput, Group, Progress, Stack, Table, Text, TextInput } from '@mantine/core';
import { updateWebAgent, type StartedAnswer } from '../../api/endpoints';
import { FormError, TopologySelect, confirm, errorText } from '../../components/ui';
import { isArchiveName, webAgentKeyFor, webAgentVersion } from '../../lib/webagent';
import AlertConsole from '../release/AlertConsole';
import UpdateRowCard from './UpdateRowCard';

/** Copies web agent installers into a folder and points the topology's INI (or JSON) entries at them. */
export default function WebAgentPanel() {
  const [tenant, setTenant] = useState<string | null>(null);
  const [target, setTarget] = useState('');
  const [files, setFiles] = useState<File[]>([]);
  const [progress, setProgress] = useState<number | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [started, setStarted] = useState<StartedAnswer | null>(null);
  const [run, setRun] = useState(0);
  const version = webAgentVersion(files.map((f) => f.name));
  const ready = tenant && target.trim() && files.length > 0;

  async function submit() {
    if (!ready) return;
    const ok = await confirm({
      title: 'Atualizar WebAgent',
      message: `Copiar ${files.length} arquivo(s) para ${target.trim()} e atualizar os INI de ${tenant}?`,
      confirm: 'Atualizar',
    });
    if (!ok) return;
    setBusy(true);
    setError(null);
    setStarted(null);
    setProgress(0);
    setRun((n) => n + 1);
    try {
      setStarted(await updateWebAgent(tenant, target.trim(), files, setProgress));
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
        <TextInput
          label="Pasta de destino"
          description="Recebe os instaladores; criada se não existir"
          placeholder="/totvs/web/agent"
          value={target}
          onChange={(e) => setTarget(e.currentTarget.value)}
        />
      </Group>
      <FileInput
        label="Instaladores"
        description="Arquivos de instalação ou pacotes .zip / .tar.gz"
        placeholder="Escolha os arquivos"
        multiple
        clearable
        value={files}
        onChange={(v) => setFiles(v ?? [])}
      />
      {files.length > 0 && (
        <Table withTableBorder aria-label="Instaladores escolhidos">
          <Table.Thead>
            <Table.Tr>
              <Table.Th>Arquivo</Table.Th>
              <Table.Th>Plataforma</Table.Th>
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {files.map((f) => {
              const key = webAgentKeyFor(f.name);
              return (
                <Table.Tr key={f.name}>
                  <Table.Td>{f.name}</Table.Td>
                  <Table.Td>
                    {isArchiveName(f.name) ? (
                      <Badge variant="light">pacote: extraído na pasta</Badge>
                    ) : key ? (
                      <Badge variant="light" color="teal">
                        {key}
                      </Badge>
                    ) : (
                      <Text size="xs" c="dimmed">
                        só copiado
                      </Text>
                    )}
                  </Table.Td>
                </Table.Tr>
              );
            })}
          </Table.Tbody>
        </Table>
      )}
      {version && (
        <Text size="sm">
          Versão: <code>{version}</code>
        </Text>
      )}
      <Group>
        <Button onClick={submit} loading={busy} disabled={!ready}>
          Atualizar WebAgent
        </Button>
      </Group>
      {progress !== null && busy && <Progress value={progress * 100} animated={progress >= 1} aria-label="Envio dos arquivos" />}
      <FormError error={error} title="A atualização não começou" />
      {run > 0 && <AlertConsole active resetKey={run} />}
      {started && started.log_id > 0 && <UpdateRowCard action="Atualizar WebAgent" id={started.log_id} />}
    </Stack>
  );
}
