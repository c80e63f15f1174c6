import { useState } from 'react';
import { Alert, Button, Checkbox, FileInput, Group, Stack, Text } from '@mantine/core';
import { useQueryClient } from '@tanstack/react-query';
import { compileSources, type CompileAnswer } from '../../api/endpoints';
import { FormError, TopologySelect, confirm, errorText } from '../../components/ui';
import { ARCHIVE_FILE, SOURCE_FILE } from '../../lib/patchObjects';
import AlertConsole from '../release/AlertConsole';
import EnvironmentSelect from '../release/EnvironmentSelect';
import LogRowCard from '../release/LogRowCard';

/** Uploads sources (or archives of them) and has the topology's compiler compile them into a new folder. */
export default function CompileSourcesPanel() {
  const qc = useQueryClient();
  const [tenant, setTenant] = useState<string | null>(null);
  const [env, setEnv] = useState<string | null>(null);
  const [files, setFiles] = useState<File[]>([]);
  const [defrag, setDefrag] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [answer, setAnswer] = useState<CompileAnswer | null>(null);
  const [run, setRun] = useState(0);
  const bad = files.filter((f) => !SOURCE_FILE.test(f.name) && !ARCHIVE_FILE.test(f.name));
  const fileError = bad.length ? `Tipo não permitido: ${bad[0].name}` : null;
  const ready = tenant && env && files.length > 0 && !fileError;

  async function submit() {
    if (!ready) return;
    const ok = await confirm({
      title: 'Compilar fontes',
      message: `Compilar ${files.length} arquivo(s) em ${env} (${tenant})? O ambiente passará a usar uma nova pasta de repositório.`,
      confirm: 'Compilar',
      danger: true,
    });
    if (!ok) return;
    setBusy(true);
    setError(null);
    setAnswer(null);
    setRun((n) => n + 1);
    try {
      setAnswer(await compileSources({ tenant, environment: env, runDefrag: defrag, files }));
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
        label="Fontes"
        description=".prw ou .tlpp, ou um pacote .zip / .tar.gz com eles"
        placeholder="Escolha os arquivos"
        multiple
        clearable
        accept=".prw,.tlpp,.PRW,.TLPP,.zip,.tgz,.gz"
        value={files}
        onChange={(v) => setFiles(v ?? [])}
        error={fileError}
      />
      <Checkbox label="Desfragmentar o RPO após compilar" checked={defrag} onChange={(e) => setDefrag(e.currentTarget.checked)} />
      <Group>
        <Button onClick={submit} loading={busy} disabled={!ready}>
          Compilar
        </Button>
      </Group>
      <FormError error={error} title="Falha na compilação" />
      {answer && (
        <Alert color="teal" title="Fontes compilados">
          <Text size="sm">{answer.message}</Text>
          <Text size="sm">
            Nova pasta: <code>{answer.new_destination}</code>
          </Text>
        </Alert>
      )}
      {(busy || run > 0) && <AlertConsole active resetKey={Math.ceil(run / 2)} />}
      {run > 0 && !busy && <LogRowCard action="Compile" stamp={run} />}
    </Stack>
  );
}
