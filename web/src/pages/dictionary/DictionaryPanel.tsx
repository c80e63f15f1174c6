import { useState } from 'react';
import {
  Alert,
  Button,
  Checkbox,
  FileInput,
  Group,
  PasswordInput,
  Progress,
  SimpleGrid,
  Stack,
  Text,
  TextInput,
  Title,
} from '@mantine/core';
import { updateDictionary, type StartedAnswer } from '../../api/endpoints';
import { FormError, TopologySelect, confirm, errorText } from '../../components/ui';
import { DICT_DEFAULTS, DICT_FLAGS, dictFilesProblem, dictFormFields, type DictOptions } from '../../lib/dictionary';
import EnvironmentSelect from '../release/EnvironmentSelect';
import DictConsole from './DictConsole';

/** Uploads dictionary files and runs UPDDISTR on the topology's compiler with the chosen options. */
export default function DictionaryPanel() {
  const [tenant, setTenant] = useState<string | null>(null);
  const [env, setEnv] = useState<string | null>(null);
  const [opts, setOpts] = useState<DictOptions>(DICT_DEFAULTS);
  const [files, setFiles] = useState<File[]>([]);
  const [progress, setProgress] = useState<number | null>(null);
  const [sending, setSending] = useState(false);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [started, setStarted] = useState<StartedAnswer | null>(null);
  const [run, setRun] = useState(0);
  const set = <K extends keyof DictOptions>(k: K, v: DictOptions[K]) => setOpts((o) => ({ ...o, [k]: v }));
  const fileError = dictFilesProblem(files.map((f) => f.name));
  const ready = tenant && env && opts.user.trim() && opts.password && files.length > 0 && !fileError && !running;

  async function submit() {
    if (!ready) return;
    const ok = await confirm({
      title: 'Atualizar dicionário',
      message: `Executar o UPDDISTR com ${files.length} arquivo(s) no compilador de ${tenant}, com o RPO de ${env}?${
        opts.simulacao ? ' (simulação)' : ''
      }`,
      confirm: 'Atualizar',
      danger: !opts.simulacao,
    });
    if (!ok) return;
    setSending(true);
    setRunning(true);
    setError(null);
    setStarted(null);
    setProgress(0);
    setRun((n) => n + 1);
    try {
      setStarted(await updateDictionary(dictFormFields(tenant, env, opts), files, setProgress));
    } catch (e) {
      setError(errorText(e));
      setRunning(false);
    } finally {
      setSending(false);
    }
  }

  return (
    <Stack gap="md">
      <Group grow align="flex-start">
        <TopologySelect value={tenant} onChange={(v) => (setTenant(v), setEnv(null))} />
        <EnvironmentSelect tenant={tenant} value={env} onChange={setEnv} description="RPO copiado para o compilador" />
      </Group>
      <Title order={5}>Opções do UPDDISTR</Title>
      <SimpleGrid cols={{ base: 1, sm: 2, md: 4 }}>
        <TextInput label="Usuário" required value={opts.user} onChange={(e) => set('user', e.currentTarget.value)} autoComplete="off" />
        <PasswordInput
          label="Senha"
          required
          value={opts.password}
          onChange={(e) => set('password', e.currentTarget.value)}
          autoComplete="new-password"
        />
        <TextInput
          label="Empresas"
          description="Separadas por vírgula"
          value={opts.empresas}
          onChange={(e) => set('empresas', e.currentTarget.value)}
        />
        <TextInput label="Localização" value={opts.localizacao} onChange={(e) => set('localizacao', e.currentTarget.value)} />
        <TextInput
          label="Tipo de ambiente"
          value={opts.typeenviroment}
          onChange={(e) => set('typeenviroment', e.currentTarget.value)}
        />
      </SimpleGrid>
      <SimpleGrid cols={{ base: 1, sm: 2, md: 3 }} spacing="xs">
        {DICT_FLAGS.map((f) => (
          <Checkbox
            key={f.key}
            label={f.label}
            checked={opts[f.key] as boolean}
            onChange={(e) => set(f.key, e.currentTarget.checked as never)}
          />
        ))}
      </SimpleGrid>
      <FileInput
        label="Arquivos do dicionário"
        description="Até 4 arquivos .txt ou .sdf; sdfbra.txt é obrigatório"
        placeholder="Escolha os arquivos"
        multiple
        clearable
        accept=".txt,.sdf,.TXT,.SDF"
        value={files}
        onChange={(v) => setFiles(v ?? [])}
        error={fileError}
      />
      <Group>
        <Button onClick={submit} loading={sending} disabled={!ready}>
          Atualizar dicionário
        </Button>
        <Button variant="default" onClick={() => setOpts({ ...DICT_DEFAULTS, user: opts.user, password: opts.password })}>
          Restaurar padrões
        </Button>
      </Group>
      {progress !== null && sending && (
        <Stack gap={4}>
          <Text size="xs" c="dimmed">
            {progress < 1 ? `Enviando… ${Math.round(progress * 100)}%` : 'Enviado; preparando o compilador…'}
          </Text>
          <Progress value={progress * 100} animated={progress >= 1} aria-label="Envio dos arquivos" />
        </Stack>
      )}
      <FormError error={error} title="A atualização não começou" />
      {started && running && (
        <Alert color="blue" title="Atualização iniciada">
          <Text size="sm">
            O UPDDISTR está em execução (log de ações #{started.log_id}). Acompanhe pelo console abaixo.
          </Text>
        </Alert>
      )}
      {run > 0 && <DictConsole resetKey={run} onEnd={() => setRunning(false)} />}
    </Stack>
  );
}
