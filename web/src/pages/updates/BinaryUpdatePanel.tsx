import { useCallback, useState } from 'react';
import { Button, FileInput, Group, Progress, SegmentedControl, Select, Stack, Text } from '@mantine/core';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { getUpdateServices, startBinaryUpdate } from '../../api/endpoints';
import { keys } from '../../api/keys';
import { FormError, QueryView, TopologySelect, confirm, errorText } from '../../components/ui';
import {
  KIND_LABELS,
  TSS_ACTIONS,
  eligibleServices,
  fileProblem,
  pickMany,
  requestFor,
  type TssAction,
  type UpdateKind,
} from '../../lib/binaryUpdate';
import AlertConsole from '../release/AlertConsole';
import EnvironmentSelect from '../release/EnvironmentSelect';
import ServicePicker from './ServicePicker';
import UpdateFollow from './UpdateFollow';

const KINDS = (Object.keys(KIND_LABELS) as UpdateKind[]).map((k) => ({ value: k, label: KIND_LABELS[k] }));

/** Choose what to update, send the package with its progress, then follow the update to its end. */
export default function BinaryUpdatePanel() {
  const qc = useQueryClient();
  const [topology, setTopology] = useState<string | null>(null);
  const [kind, setKind] = useState<UpdateKind>('binarios');
  const [chosen, setChosen] = useState<string[]>([]);
  const [tssAction, setTssAction] = useState<TssAction>('binarios');
  const [environment, setEnvironment] = useState<string | null>(null);
  const [file, setFile] = useState<File | null>(null);
  const [progress, setProgress] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [logId, setLogId] = useState<number | null>(null);
  const [running, setRunning] = useState(false);
  const [run, setRun] = useState(0);

  const services = useQuery({
    queryKey: keys.binaryUpdate.services(topology ?? ''),
    queryFn: ({ signal }) => getUpdateServices(topology!, signal),
    enabled: !!topology && kind !== 'rpo',
  });
  const eligible = eligibleServices(kind, services.data ?? []);
  const picked = chosen.filter((c) => eligible.some((s) => s.name === c));
  const problem = fileProblem(kind, tssAction, file);
  const req = requestFor({ topology: topology ?? '', kind, services: picked, tssAction, environment });
  const uploading = progress !== null;
  const busy = uploading || running;

  const finished = useCallback(() => {
    setRunning(false);
    void qc.invalidateQueries({ queryKey: keys.binaryUpdate.backups(topology ?? '') });
  }, [qc, topology]);

  async function submit() {
    if (!req || !file || problem) return;
    const target = kind === 'rpo' ? `o ambiente ${environment}` : picked.join(', ');
    const stops = kind === 'binarios' || kind === 'dbaccess' || (kind === 'tss' && tssAction === 'binarios');
    const ok = await confirm({
      title: `Atualizar ${KIND_LABELS[kind]}`,
      message:
        `Substituir arquivos de ${target} pelo conteúdo de ${file.name}? Os arquivos sobrescritos vão para um backup.` +
        (stops ? ' Os serviços em execução serão parados e não serão iniciados de novo.' : ''),
      confirm: 'Atualizar',
      danger: true,
    });
    if (!ok) return;
    setError(null);
    setLogId(null);
    setProgress(0);
    setRun((n) => n + 1);
    try {
      const started = await startBinaryUpdate(req.route, req.fields, file, setProgress);
      // Without a row (the log could not be written) only the console follows it.
      if (started.log_id > 0) {
        setRunning(true);
        setLogId(started.log_id);
      }
    } catch (e) {
      setError(errorText(e));
    } finally {
      setProgress(null);
    }
  }

  return (
    <Stack gap="md">
      <Group grow align="flex-start">
        <TopologySelect value={topology} onChange={(v) => (setTopology(v), setChosen([]), setEnvironment(null))} disabled={busy} />
        {kind === 'rpo' && <EnvironmentSelect tenant={topology} value={environment} onChange={setEnvironment} disabled={busy} />}
        {kind === 'tss' && (
          <Select
            label="O que atualizar no TSS"
            data={TSS_ACTIONS}
            value={tssAction}
            onChange={(v) => v && setTssAction(v as TssAction)}
            allowDeselect={false}
            disabled={busy}
          />
        )}
      </Group>
      <SegmentedControl
        aria-label="Tipo de atualização"
        data={KINDS}
        value={kind}
        onChange={(v) => (setKind(v as UpdateKind), setChosen([]))}
        disabled={busy}
      />
      {topology && kind !== 'rpo' && (
        <QueryView query={services} errorTitle="Falha ao listar os serviços" height={80}>
          {() => <ServicePicker services={eligible} many={pickMany(kind)} value={picked} onChange={setChosen} />}
        </QueryView>
      )}
      <FileInput
        label="Pacote"
        description={
          kind === 'rpo'
            ? 'Arquivo .rpo: o ambiente passa para uma nova pasta numerada com ele'
            : kind === 'tss' && tssAction === 'urls'
              ? 'Um arquivo (copiado para a pasta system) ou um pacote .zip/.tar.gz'
              : 'Pacote .zip ou .tar.gz; uma pasta única que envolva o conteúdo é descartada'
        }
        placeholder="Escolha o arquivo"
        clearable
        value={file}
        onChange={setFile}
        error={problem}
        disabled={busy}
      />
      <Group>
        <Button onClick={submit} loading={busy} disabled={!req || !file || !!problem}>
          Atualizar
        </Button>
      </Group>
      {uploading && (
        <Stack gap={4}>
          <Text size="xs" c="dimmed">
            {progress < 1 ? `Enviando… ${Math.round(progress * 100)}%` : 'Enviado; iniciando a atualização…'}
          </Text>
          <Progress value={progress * 100} animated={progress >= 1} aria-label="Envio do pacote" />
        </Stack>
      )}
      <FormError error={error} title="A atualização não foi iniciada" />
      {logId !== null && <UpdateFollow logId={logId} onDone={finished} />}
      {run > 0 && <AlertConsole active resetKey={run} />}
    </Stack>
  );
}
