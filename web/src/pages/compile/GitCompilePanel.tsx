import { useState } from 'react';
import { Alert, Badge, Button, Checkbox, Code, Group, List, Paper, ScrollArea, Stack, Text } from '@mantine/core';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { gitCheck, gitCompile, type GitCompileAnswer } from '../../api/endpoints';
import { keys } from '../../api/keys';
import { FormError, TopologySelect, confirm, errorText } from '../../components/ui';
import { useTopologies } from '../../hooks';
import AlertConsole from '../release/AlertConsole';
import EnvironmentSelect from '../release/EnvironmentSelect';
import LogRowCard from '../release/LogRowCard';

/** Pulls the topology's git working copy and compiles the sources the pull changed. */
export default function GitCompilePanel() {
  const qc = useQueryClient();
  const git = useQuery({ queryKey: keys.compile.gitCheck(), queryFn: ({ signal }) => gitCheck(signal), staleTime: 60_000 });
  const topologies = useTopologies();
  const [tenant, setTenant] = useState<string | null>(null);
  const [env, setEnv] = useState<string | null>(null);
  const [defrag, setDefrag] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [answer, setAnswer] = useState<GitCompileAnswer | null>(null);
  const [run, setRun] = useState(0);
  const topo = (topologies.data ?? []).find((t) => t.id === tenant);
  const target = env ?? topo?.git_target_environment ?? '';
  const configured = !!topo?.git_project_folder;

  async function submit() {
    if (!tenant) return;
    const ok = await confirm({
      title: 'Atualizar e compilar',
      message: `Executar git pull em ${topo?.git_project_folder} e compilar os fontes alterados em ${target || 'o ambiente padrão'}?`,
      confirm: 'Atualizar e compilar',
      danger: true,
    });
    if (!ok) return;
    setBusy(true);
    setError(null);
    setAnswer(null);
    setRun((n) => n + 1);
    try {
      setAnswer(await gitCompile({ tenant, ...(env ? { environment: env } : {}), runDefrag: defrag }));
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
      <Group gap="xs">
        <Text size="sm">Git no servidor:</Text>
        {git.data ? (
          <Badge color={git.data.installed ? 'teal' : 'red'} variant="light">
            {git.data.installed ? git.data.version : 'não instalado'}
          </Badge>
        ) : (
          <Badge color="gray" variant="light">
            verificando…
          </Badge>
        )}
      </Group>
      <Group grow align="flex-start">
        <TopologySelect value={tenant} onChange={(v) => (setTenant(v), setEnv(null))} />
        <EnvironmentSelect
          tenant={tenant}
          value={env}
          onChange={setEnv}
          clearable
          allowDeselect
          placeholder={topo?.git_target_environment ? `Padrão: ${topo.git_target_environment}` : 'Escolha o ambiente'}
        />
      </Group>
      {topo && (
        <Paper withBorder p="sm" radius="md" aria-label="Repositório configurado">
          {configured ? (
            <Stack gap={2}>
              <Text size="sm">
                Repositório: <code>{topo.git_repo_url || 'origin'}</code> · ramo <code>{topo.git_branch || 'main'}</code>
              </Text>
              <Text size="sm">
                Cópia de trabalho: <code>{topo.git_project_folder}</code>
              </Text>
              <Text size="xs" c="dimmed">
                {topo.git_has_token ? 'Com token de acesso.' : 'Sem token de acesso.'} Os ajustes ficam em Configuração.
              </Text>
            </Stack>
          ) : (
            <Text size="sm" c="dimmed">
              Esta topologia não tem cópia de trabalho git configurada (Configuração → compilador e git).
            </Text>
          )}
        </Paper>
      )}
      <Checkbox label="Desfragmentar o RPO após compilar" checked={defrag} onChange={(e) => setDefrag(e.currentTarget.checked)} />
      <Group>
        <Button onClick={submit} loading={busy} disabled={!tenant || !configured || !target || git.data?.installed === false}>
          Atualizar e compilar
        </Button>
      </Group>
      <FormError error={error} title="Falha no git ou na compilação" />
      {answer && (
        <Alert color={answer.changed_files.length ? 'teal' : 'blue'} title={answer.changed_files.length ? 'Fontes compilados' : 'Nada a compilar'}>
          <Stack gap={4}>
            <Text size="sm">{answer.message}</Text>
            {answer.new_destination && (
              <Text size="sm">
                Nova pasta: <code>{answer.new_destination}</code>
              </Text>
            )}
            {answer.changed_files.length > 0 && (
              <>
                <Text size="sm" fw={500}>
                  Arquivos alterados ({answer.changed_files.length})
                </Text>
                <List size="sm" aria-label="Arquivos alterados">
                  {answer.changed_files.map((f, i) => (
                    <List.Item key={`${f}-${i}`}>{f}</List.Item>
                  ))}
                </List>
              </>
            )}
          </Stack>
        </Alert>
      )}
      {answer && (
        <Stack gap={4}>
          <Text size="sm" fw={500}>
            Saída do git pull
          </Text>
          <ScrollArea.Autosize mah={220} type="auto">
            <Code block aria-label="Saída do git pull">
              {answer.pull_output || '(sem saída)'}
            </Code>
          </ScrollArea.Autosize>
        </Stack>
      )}
      {(busy || run > 0) && <AlertConsole active resetKey={Math.ceil(run / 2)} />}
      {run > 0 && !busy && answer?.new_destination && <LogRowCard action="Compile" stamp={run} />}
    </Stack>
  );
}
