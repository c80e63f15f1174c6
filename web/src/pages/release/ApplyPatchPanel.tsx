import { useState } from 'react';
import { Alert, Button, Checkbox, Code, FileInput, Group, Progress, ScrollArea, Stack, Text } from '@mantine/core';
import { useQueryClient } from '@tanstack/react-query';
import { applyPatch, type ApplyPatchAnswer } from '../../api/endpoints';
import { FormError, TopologySelect, confirm, errorText } from '../../components/ui';
import AlertConsole from './AlertConsole';
import EnvironmentSelect from './EnvironmentSelect';
import LogRowCard from './LogRowCard';

const ALLOWED = /\.(ptm|upd|pak)$/i;

/** Uploads patch files and has the topology's compiler apply them into a new folder. */
export default function ApplyPatchPanel() {
  const qc = useQueryClient();
  const [tenant, setTenant] = useState<string | null>(null);
  const [env, setEnv] = useState<string | null>(null);
  const [files, setFiles] = useState<File[]>([]);
  const [defrag, setDefrag] = useState(false);
  const [progress, setProgress] = useState<number | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [answer, setAnswer] = useState<ApplyPatchAnswer | null>(null);
  const [run, setRun] = useState(0);
  const bad = files.filter((f) => !ALLOWED.test(f.name));
  const fileError =
    files.length > 50 ? 'No máximo 50 arquivos por aplicação.' : bad.length ? `Tipo não permitido: ${bad[0].name}` : null;
  const ready = tenant && env && files.length > 0 && !fileError;

  async function submit() {
    if (!ready) return;
    const ok = await confirm({
      title: 'Aplicar patches',
      message: `Aplicar ${files.length} arquivo(s) em ${env} (${tenant})? O ambiente passará a usar uma nova pasta de repositório.`,
      confirm: 'Aplicar',
      danger: true,
    });
    if (!ok) return;
    setBusy(true);
    setError(null);
    setAnswer(null);
    setProgress(0);
    setRun((n) => n + 1);
    try {
      const a = await applyPatch({ tenant, environment: env, runDefrag: defrag, files }, setProgress);
      setAnswer(a);
      qc.invalidateQueries({ queryKey: ['sourcepath-history'] });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
      setRun((n) => n + 1);
    }
  }

  return (
    <Stack gap="md">
      <Group grow align="flex-start">
        <TopologySelect value={tenant} onChange={(v) => (setTenant(v), setEnv(null))} />
        <EnvironmentSelect tenant={tenant} value={env} onChange={setEnv} />
      </Group>
      <FileInput
        label="Arquivos de patch"
        description=".ptm, .upd ou .pak — até 50 arquivos"
        placeholder="Escolha os arquivos"
        multiple
        clearable
        accept=".ptm,.upd,.pak,.PTM,.UPD,.PAK"
        value={files}
        onChange={(v) => setFiles(v ?? [])}
        error={fileError}
      />
      <Checkbox label="Desfragmentar o RPO após aplicar" checked={defrag} onChange={(e) => setDefrag(e.currentTarget.checked)} />
      <Group>
        <Button onClick={submit} loading={busy} disabled={!ready}>
          Aplicar patch
        </Button>
      </Group>
      {progress !== null && busy && (
        <Stack gap={4}>
          <Text size="xs" c="dimmed">
            {progress < 1 ? `Enviando… ${Math.round(progress * 100)}%` : 'Enviado; o compilador está aplicando os patches…'}
          </Text>
          <Progress value={progress * 100} animated={progress >= 1} aria-label="Envio dos arquivos" />
        </Stack>
      )}
      <FormError error={error} title="Falha no envio" />
      {answer?.error && (
        <Alert color="red" title="Falha na aplicação do patch" role="alert">
          <Text size="sm" style={{ whiteSpace: 'pre-wrap' }}>
            {answer.error}
          </Text>
        </Alert>
      )}
      {answer && !answer.error && (
        <Alert color="teal" title="Patch aplicado">
          <Text size="sm">{answer.message}</Text>
          <Text size="sm">
            Nova pasta: <code>{answer.new_destination}</code>
          </Text>
        </Alert>
      )}
      {(busy || run > 0) && <AlertConsole active resetKey={Math.ceil(run / 2)} />}
      {answer?.log && (
        <Stack gap={4}>
          <Text size="sm" fw={500}>
            Logs do compilador
          </Text>
          <ScrollArea h={220} type="auto">
            <Code block>{answer.log}</Code>
          </ScrollArea>
        </Stack>
      )}
      {run > 0 && !busy && <LogRowCard action="Apply" stamp={run} />}
    </Stack>
  );
}
