import { useEffect, useState } from 'react';
import { Badge, Button, Group, Paper, PasswordInput, Select, SimpleGrid, Stack, Text, TextInput } from '@mantine/core';
import { strings, type Topology } from '../../api';
import { putCompilerSettings, putGitToken } from '../../api/endpoints';
import { IconGitBranch, IconLock } from '../../components/icons';
import { confirm } from '../../components/ui';
import { type Runner } from './editorTypes';
import { str, saveRecord } from './configModel';

export function CompilerTab({ rec, readOnly, run }: { rec: Topology; readOnly: boolean; run: Runner }) {
  const initC = () => ({
    path_to_compiler: str(rec.path_to_compiler),
    compiler_environment: str(rec.compiler_environment),
    path_to_compiler_location: str(rec.path_to_compiler_location),
    server_compiler: str(rec.server_compiler),
  });
  const gitKeys = ['git_repo_url', 'git_branch', 'git_project_folder', 'git_target_environment', 'includes', 'genpatch_command'] as const;
  const initG = () => Object.fromEntries(gitKeys.map((k) => [k, str(rec[k])])) as Record<(typeof gitKeys)[number], string>;
  const [c, setC] = useState(initC);
  const [g, setG] = useState(initG);
  const [token, setToken] = useState('');
  useEffect(() => {
    setC(initC());
    setG(initG());
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [rec]);
  const envs = strings(rec.environments);
  const hasToken = rec.git_has_token === true;
  const cDirty = JSON.stringify(c) !== JSON.stringify(initC());
  const gDirty = JSON.stringify(g) !== JSON.stringify(initG());
  return (
    <Stack>
      <Paper withBorder radius="md" p="md">
        <Stack gap="sm">
          <Text fw={600}>Compilador</Text>
          <SimpleGrid cols={{ base: 1, sm: 2 }}>
            <TextInput label="Caminho do compilador" description="Executável ou appserver.ini do compilador" value={c.path_to_compiler} readOnly={readOnly} classNames={{ input: 'bv-mono' }} onChange={(e) => setC({ ...c, path_to_compiler: e.currentTarget.value })} />
            <Select label="Ambiente do compilador" data={envs.includes(c.compiler_environment) || !c.compiler_environment ? envs : [...envs, c.compiler_environment]} value={c.compiler_environment || null} onChange={(v) => setC({ ...c, compiler_environment: v ?? '' })} readOnly={readOnly} clearable searchable />
            <TextInput label="Pasta de trabalho" description="Em branco: a pasta do compilador" value={c.path_to_compiler_location} readOnly={readOnly} classNames={{ input: 'bv-mono' }} onChange={(e) => setC({ ...c, path_to_compiler_location: e.currentTarget.value })} />
            <TextInput label="Servidor do compilador" description="Em branco: este servidor" value={c.server_compiler} readOnly={readOnly} onChange={(e) => setC({ ...c, server_compiler: e.currentTarget.value })} />
          </SimpleGrid>
          {!readOnly && (
            <Group justify="flex-end">
              <Button disabled={!cDirty} onClick={() => run('Configuração do compilador salva', () => putCompilerSettings(rec.id, c))}>
                Salvar compilador
              </Button>
            </Group>
          )}
        </Stack>
      </Paper>
      <Paper withBorder radius="md" p="md">
        <Stack gap="sm">
          <Group gap="xs">
            <IconGitBranch size={18} />
            <Text fw={600}>Git e compilação de fontes</Text>
          </Group>
          <SimpleGrid cols={{ base: 1, sm: 2 }}>
            <TextInput label="Repositório" placeholder="https://git.exemplo.com/erp/fontes.git" value={g.git_repo_url} readOnly={readOnly} onChange={(e) => setG({ ...g, git_repo_url: e.currentTarget.value })} />
            <TextInput label="Branch" placeholder="main" value={g.git_branch} readOnly={readOnly} onChange={(e) => setG({ ...g, git_branch: e.currentTarget.value })} />
            <TextInput label="Pasta do projeto" value={g.git_project_folder} readOnly={readOnly} onChange={(e) => setG({ ...g, git_project_folder: e.currentTarget.value })} />
            <Select label="Ambiente de destino" data={envs.includes(g.git_target_environment) || !g.git_target_environment ? envs : [...envs, g.git_target_environment]} value={g.git_target_environment || null} onChange={(v) => setG({ ...g, git_target_environment: v ?? '' })} readOnly={readOnly} clearable />
            <TextInput label="Pasta de includes" value={g.includes} readOnly={readOnly} classNames={{ input: 'bv-mono' }} onChange={(e) => setG({ ...g, includes: e.currentTarget.value })} />
            <TextInput label="Comando de geração de patch" description="Em branco: o padrão" value={g.genpatch_command} readOnly={readOnly} onChange={(e) => setG({ ...g, genpatch_command: e.currentTarget.value })} />
          </SimpleGrid>
          {!readOnly && (
            <Group justify="flex-end">
              <Button disabled={!gDirty} onClick={() => run('Configuração do Git salva', () => saveRecord(rec.id, g))}>
                Salvar Git
              </Button>
            </Group>
          )}
          <Paper withBorder radius="md" p="sm" bg="var(--mantine-color-default-hover)">
            <Stack gap="xs">
              <Group gap="xs">
                <IconLock size={16} />
                <Text size="sm" fw={600}>
                  Token de acesso
                </Text>
                <Badge color={hasToken ? 'teal' : 'gray'} variant="light" tt="none" data-testid="git-token-state">
                  {hasToken ? 'Configurado' : 'Não configurado'}
                </Badge>
              </Group>
              <Text size="xs" c="dimmed">
                O token nunca é exibido: ele só pode ser substituído ou removido.
              </Text>
              {!readOnly && (
                <Group align="flex-end" wrap="nowrap">
                  <PasswordInput
                    style={{ flex: 1 }}
                    placeholder={hasToken ? 'Novo token para substituir o atual' : 'Cole o token aqui'}
                    aria-label="Novo token"
                    value={token}
                    autoComplete="off"
                    onChange={(e) => setToken(e.currentTarget.value)}
                  />
                  <Button
                    disabled={!token.trim()}
                    onClick={async () => {
                      if (await run('Token salvo', () => putGitToken(rec.id, token.trim()))) setToken('');
                    }}
                  >
                    Salvar token
                  </Button>
                  {hasToken && (
                    <Button
                      variant="subtle"
                      color="red"
                      onClick={async () => {
                        if (await confirm({ title: 'Remover token', message: 'Remover o token de acesso ao Git?', confirm: 'Remover', danger: true }))
                          await run('Token removido', () => putGitToken(rec.id, ''));
                      }}
                    >
                      Remover
                    </Button>
                  )}
                </Group>
              )}
            </Stack>
          </Paper>
        </Stack>
      </Paper>
    </Stack>
  );
}
