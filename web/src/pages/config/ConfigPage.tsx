import { useEffect, useState } from 'react';
import {
  Badge,
  Button,
  Checkbox,
  Grid,
  Group,
  Loader,
  Modal,
  NavLink,
  Paper,
  PasswordInput,
  ScrollArea,
  Select,
  SimpleGrid,
  Skeleton,
  Stack,
  Switch,
  Text,
  TextInput,
  Title,
  Tooltip,
} from '@mantine/core';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { api, strings, type Topology } from '../../api';
import {
  addEntry,
  addToList,
  createConfig,
  deleteConfig,
  discoverIniEnvironments,
  discoverIniFiles,
  discoverServices,
  getConfig,
  putAdSettings,
  putCompilerSettings,
  putGitToken,
  removeEntry,
  removeFromList,
  reorderTopologies,
  replaceConfig,
  updateEntry,
  validatePath,
  type FileEntry,
  type StringListKey,
} from '../../api/endpoints';
import { IconCheck, IconGitBranch, IconLock, IconPlus, IconSearch, IconTrash, IconX } from '../../components/icons';
import { SortableList } from '../../components/SortableList';
import { EmptyState, ErrorAlert, FormError, PageHeader, PageTabs, QueryView, confirm, errorText, notifyError, notifyOk, useSubmit } from '../../components/ui';
import { setHashParams, useHashParams, useIsAdmin, useTopologies } from '../../hooks';
import { EntryListEditor, StringListEditor, type Runner } from './editors';

const TYPES = [
  { value: 'production', label: 'Produção' },
  { value: 'homologation', label: 'Homologação' },
  { value: 'development', label: 'Desenvolvimento' },
  { value: 'test', label: 'Teste' },
];

const str = (v: unknown) => (typeof v === 'string' ? v : '');

function useRunner(id: string | null): Runner {
  const qc = useQueryClient();
  return async (label, fn) => {
    try {
      const r = (await fn()) as { message?: string } | undefined;
      notifyOk(typeof r?.message === 'string' ? r.message : label);
      return true;
    } catch (e) {
      notifyError(e, `${label}: falhou`);
      return false;
    } finally {
      qc.invalidateQueries({ queryKey: ['configs'] });
      if (id) qc.invalidateQueries({ queryKey: ['config', id] });
    }
  };
}

/** Replaces the whole record from a fresh copy, so fields edited elsewhere survive. */
async function saveRecord(id: string, patch: Record<string, unknown>) {
  const current = await getConfig(id);
  const body: Record<string, unknown> = { ...current, ...patch };
  delete body.git_has_token;
  return replaceConfig(id, body);
}

function NewTopologyModal({ opened, onClose, onCreated }: { opened: boolean; onClose: () => void; onCreated: (id: string) => void }) {
  const [id, setId] = useState('');
  const [name, setName] = useState('');
  const [type, setType] = useState<string | null>('production');
  const { busy, error, setError, submit } = useSubmit();
  useEffect(() => {
    if (opened) {
      setId('');
      setName('');
      setError(null);
    }
  }, [opened]);
  async function create() {
    await submit(async () => {
      const body: Record<string, unknown> = { name: name.trim(), topology_type: type, services: [], environments: [], path_to_ini: [] };
      if (id.trim()) body.id = id.trim();
      const rec = await createConfig(body);
      notifyOk(`Topologia ${name.trim()} criada.`);
      onCreated(String(rec.id));
    });
  }
  return (
    <Modal opened={opened} onClose={onClose} title="Nova topologia" centered>
      <Stack>
        <FormError error={error} />
        <TextInput label="Nome" placeholder="Produção" value={name} onChange={(e) => setName(e.currentTarget.value)} data-autofocus required />
        <TextInput
          label="Identificador"
          description="Deixe em branco para gerar um automaticamente. Use um número para poder conceder permissões por topologia."
          placeholder="ex.: 3"
          value={id}
          onChange={(e) => setId(e.currentTarget.value)}
        />
        <Select label="Tipo" data={TYPES} value={type} onChange={setType} />
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            Cancelar
          </Button>
          <Button onClick={create} loading={busy} disabled={!name.trim()}>
            Criar topologia
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}

function GeneralTab({ rec, readOnly, run, onDeleted }: { rec: Topology; readOnly: boolean; run: Runner; onDeleted: () => void }) {
  const [name, setName] = useState(str(rec.name));
  const [type, setType] = useState<string | null>(str(rec.topology_type) || null);
  useEffect(() => {
    setName(str(rec.name));
    setType(str(rec.topology_type) || null);
  }, [rec]);
  const dirty = name !== str(rec.name) || (type ?? '') !== str(rec.topology_type);
  const typeData = TYPES.some((t) => t.value === type) || !type ? TYPES : [...TYPES, { value: type, label: type }];
  return (
    <Stack>
      <SimpleGrid cols={{ base: 1, sm: 2 }}>
        <TextInput label="Identificador" value={rec.id} readOnly classNames={{ input: 'bv-mono' }} description="Não pode ser alterado" />
        <TextInput label="Nome" value={name} onChange={(e) => setName(e.currentTarget.value)} readOnly={readOnly} />
        <Select label="Tipo" data={typeData} value={type} onChange={setType} readOnly={readOnly} clearable />
      </SimpleGrid>
      {!readOnly && (
        <Group justify="space-between">
          <Button
            variant="subtle"
            color="red"
            leftSection={<IconTrash size={16} />}
            onClick={async () => {
              const ok = await confirm({
                title: 'Excluir topologia',
                message: `Excluir a topologia “${str(rec.name) || rec.id}” do cadastro? Os serviços e arquivos não são afetados, mas as permissões dela serão apagadas.`,
                confirm: 'Excluir',
                danger: true,
              });
              if (!ok) return;
              const done = await run('Topologia excluída', () => deleteConfig(rec.id));
              if (done) {
                // Its access rows go too; an older server without the route is fine.
                api.del(`/delete-topology/${encodeURIComponent(rec.id)}`).catch(() => {});
                onDeleted();
              }
            }}
          >
            Excluir topologia
          </Button>
          <Button disabled={!dirty || !name.trim()} onClick={() => run('Topologia salva', () => saveRecord(rec.id, { name: name.trim(), topology_type: type }))}>
            Salvar
          </Button>
        </Group>
      )}
    </Stack>
  );
}

function DiscoverServicesModal({ opened, onClose, existing, onAdd }: { opened: boolean; onClose: () => void; existing: string[]; onAdd: (names: string[]) => Promise<void> }) {
  const [server, setServer] = useState('');
  const [busy, setBusy] = useState(false);
  const [found, setFound] = useState<{ name: string; status: string }[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [filter, setFilter] = useState('');
  const [picked, setPicked] = useState<Set<string>>(new Set());
  async function search() {
    setBusy(true);
    setError(null);
    try {
      const list = await discoverServices(server.trim());
      const host = server.trim();
      setFound((list ?? []).map((s) => ({ name: host ? `${s.Name}@${host}` : s.Name, status: s.Status })));
      setPicked(new Set());
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }
  const shown = (found ?? []).filter((s) => s.name.toLowerCase().includes(filter.toLowerCase()));
  return (
    <Modal opened={opened} onClose={onClose} title="Descobrir serviços" size="lg" centered>
      <Stack>
        <Group align="flex-end" wrap="nowrap">
          <TextInput
            style={{ flex: 1 }}
            label="Servidor"
            description="Em branco: este servidor. Outro host Linux é consultado por ssh."
            placeholder="ex.: app02"
            value={server}
            onChange={(e) => setServer(e.currentTarget.value)}
          />
          <Button onClick={search} loading={busy} leftSection={<IconSearch size={16} />}>
            Listar
          </Button>
        </Group>
        <FormError error={error} />
        {found && (
          <>
            <TextInput placeholder="Filtrar (ex.: totvs)" value={filter} onChange={(e) => setFilter(e.currentTarget.value)} />
            <ScrollArea.Autosize mah={320}>
              <Stack gap={4}>
                {shown.length === 0 && <Text size="sm" c="dimmed">Nenhum serviço encontrado.</Text>}
                {shown.map((s) => (
                  <Checkbox
                    key={s.name}
                    label={
                      <Group gap={6}>
                        <Text size="sm" ff="monospace">
                          {s.name}
                        </Text>
                        <Badge size="xs" variant="light" color={s.status === 'Running' ? 'teal' : 'gray'} tt="none">
                          {s.status}
                        </Badge>
                      </Group>
                    }
                    disabled={existing.includes(s.name)}
                    checked={picked.has(s.name) || existing.includes(s.name)}
                    onChange={(e) => {
                      const n = new Set(picked);
                      if (e.currentTarget.checked) n.add(s.name);
                      else n.delete(s.name);
                      setPicked(n);
                    }}
                  />
                ))}
              </Stack>
            </ScrollArea.Autosize>
          </>
        )}
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            Fechar
          </Button>
          <Button
            disabled={!picked.size}
            loading={busy}
            onClick={async () => {
              setBusy(true);
              await onAdd([...picked]);
              setBusy(false);
              onClose();
            }}
          >
            Adicionar {picked.size || ''}
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}

function ServicesTab({ rec, readOnly, run }: { rec: Topology; readOnly: boolean; run: Runner }) {
  const qc = useQueryClient();
  const [discover, setDiscover] = useState(false);
  const services = strings(rec.services);
  const list = (key: StringListKey, title: string, description: string, suggestions?: string[], reorder?: boolean) => (
    <StringListEditor
      title={title}
      description={description}
      items={strings(rec[key])}
      placeholder={suggestions ? 'Escolha um serviço da topologia' : 'nome do serviço ou nome@host'}
      suggestions={suggestions}
      readOnly={readOnly}
      onAdd={(v) => run(`${title}: ${v} adicionado`, () => addToList(rec.id, key, v))}
      onRemove={(v) => run(`${title}: ${v} removido`, () => removeFromList(rec.id, key, v))}
      onReorder={
        reorder
          ? (next) => {
              qc.setQueryData<Topology>(['config', rec.id], { ...rec, [key]: next });
              run('Ordem dos serviços salva', () => saveRecord(rec.id, { [key]: next }));
            }
          : undefined
      }
      extra={
        key === 'services' && !readOnly ? (
          <Button variant="light" size="xs" leftSection={<IconSearch size={14} />} onClick={() => setDiscover(true)} style={{ alignSelf: 'flex-start' }}>
            Descobrir serviços no servidor
          </Button>
        ) : undefined
      }
    />
  );
  return (
    <Stack>
      {list('services', 'Serviços', 'A ordem vale para iniciar e parar em sequência. Arraste para reordenar.', undefined, true)}
      <SimpleGrid cols={{ base: 1, md: 2 }}>
        {list('services_always_on', 'Sempre ativos', 'O monitor reinicia estes serviços quando param.', services)}
        {list('exclusive_mode_services', 'Modo exclusivo', 'Ficam ativos enquanto a topologia está em modo exclusivo.', services)}
        {list('services_refresh_schedule', 'Agenda de reinício', 'Serviços reiniciados pela agenda.', services)}
      </SimpleGrid>
      <DiscoverServicesModal
        opened={discover}
        onClose={() => setDiscover(false)}
        existing={services}
        onAdd={async (names) => {
          for (const n of names) await run(`Serviço ${n} adicionado`, () => addToList(rec.id, 'services', n));
        }}
      />
    </Stack>
  );
}

function IniTab({ rec, readOnly, run }: { rec: Topology; readOnly: boolean; run: Runner }) {
  const paths = strings(rec.path_to_ini);
  const envs = strings(rec.environments);
  const [checked, setChecked] = useState<Record<string, boolean>>({});
  const [checking, setChecking] = useState(false);
  const [base, setBase] = useState('');
  const [files, setFiles] = useState<string[] | null>(null);
  const [pick, setPick] = useState<Set<string>>(new Set());
  const [busy, setBusy] = useState(false);
  const [foundEnvs, setFoundEnvs] = useState<string[] | null>(null);

  async function check() {
    setChecking(true);
    const out: Record<string, boolean> = {};
    for (const p of paths) out[p] = await validatePath(p, 'file').then((r) => r.exists, () => false);
    setChecked(out);
    setChecking(false);
  }

  return (
    <Stack>
      <StringListEditor
        title="Arquivos INI"
        description="Caminhos completos dos appserver.ini da topologia, no servidor."
        items={paths}
        placeholder="/totvs/protheus/bin/appserver/appserver.ini"
        readOnly={readOnly}
        onAdd={(v) => run('Arquivo INI adicionado', () => addToList(rec.id, 'path_to_ini', v))}
        onRemove={(_v, i) => run('Arquivo INI removido', () => removeFromList(rec.id, 'path_to_ini', i))}
        render={(p) => (
          <Group gap={6} wrap="nowrap" component="span">
            {p in checked &&
              (checked[p] ? (
                <Tooltip label="Arquivo encontrado">
                  <Badge color="teal" variant="light" size="xs" leftSection={<IconCheck size={10} />}>
                    ok
                  </Badge>
                </Tooltip>
              ) : (
                <Badge color="red" variant="light" size="xs" leftSection={<IconX size={10} />}>
                  não existe
                </Badge>
              ))}
            <span>{p}</span>
          </Group>
        )}
        extra={
          <Group gap="xs">
            <Button size="xs" variant="light" onClick={check} loading={checking} disabled={!paths.length}>
              Verificar caminhos
            </Button>
          </Group>
        }
      />
      {!readOnly && (
        <Paper withBorder radius="md" p="md">
          <Stack gap="sm">
            <Text fw={600}>Procurar arquivos INI</Text>
            <Group align="flex-end" wrap="nowrap">
              <TextInput style={{ flex: 1 }} label="Pasta inicial" placeholder="/totvs" value={base} onChange={(e) => setBase(e.currentTarget.value)} />
              <Button
                loading={busy}
                disabled={!base.trim()}
                onClick={async () => {
                  setBusy(true);
                  try {
                    const r = await discoverIniFiles(base.trim());
                    setFiles(r.files ?? []);
                    setPick(new Set());
                  } catch (e) {
                    notifyError(e, 'Procura falhou');
                  } finally {
                    setBusy(false);
                  }
                }}
              >
                Procurar
              </Button>
            </Group>
            {files && (
              <>
                {files.length === 0 && <Text size="sm" c="dimmed">Nenhum arquivo .ini encontrado nesta pasta.</Text>}
                <ScrollArea.Autosize mah={240}>
                  <Stack gap={4}>
                    {files.map((f) => (
                      <Checkbox
                        key={f}
                        label={<Text size="sm" ff="monospace">{f}</Text>}
                        disabled={paths.includes(f)}
                        checked={pick.has(f) || paths.includes(f)}
                        onChange={(e) => {
                          const n = new Set(pick);
                          if (e.currentTarget.checked) n.add(f);
                          else n.delete(f);
                          setPick(n);
                        }}
                      />
                    ))}
                  </Stack>
                </ScrollArea.Autosize>
                <Button
                  size="xs"
                  style={{ alignSelf: 'flex-start' }}
                  disabled={!pick.size}
                  onClick={async () => {
                    for (const f of pick) await run('Arquivo INI adicionado', () => addToList(rec.id, 'path_to_ini', f));
                    setPick(new Set());
                  }}
                >
                  Adicionar selecionados
                </Button>
              </>
            )}
          </Stack>
        </Paper>
      )}
      <StringListEditor
        title="Ambientes"
        description="Nomes das seções de ambiente nos arquivos INI."
        items={envs}
        placeholder="PRODUCAO"
        suggestions={foundEnvs ?? undefined}
        readOnly={readOnly}
        onAdd={(v) => run(`Ambiente ${v} adicionado`, () => addToList(rec.id, 'environments', v))}
        onRemove={(v) => run(`Ambiente ${v} removido`, () => removeFromList(rec.id, 'environments', v))}
        extra={
          !readOnly && (
            <Group gap="xs">
              <Button
                size="xs"
                variant="light"
                disabled={!paths.length}
                onClick={async () => {
                  try {
                    const r = await discoverIniEnvironments(paths);
                    const list = (r.environments ?? []).filter((e) => !envs.includes(e));
                    setFoundEnvs(list);
                    notifyOk(list.length ? `Encontrados: ${list.join(', ')}. Escolha-os no campo de ambiente.` : 'Nenhum ambiente novo nos arquivos INI.');
                  } catch (e) {
                    notifyError(e, 'Detecção falhou');
                  }
                }}
              >
                Detectar ambientes nos INI
              </Button>
              {foundEnvs && foundEnvs.length > 0 && (
                <Button
                  size="xs"
                  variant="subtle"
                  onClick={async () => {
                    for (const e of foundEnvs) await run(`Ambiente ${e} adicionado`, () => addToList(rec.id, 'environments', e));
                    setFoundEnvs([]);
                  }}
                >
                  Adicionar todos ({foundEnvs.length})
                </Button>
              )}
            </Group>
          )
        }
      />
    </Stack>
  );
}

function CompilerTab({ rec, readOnly, run }: { rec: Topology; readOnly: boolean; run: Runner }) {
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

function FilesTab({ rec, readOnly, run }: { rec: Topology; readOnly: boolean; run: Runner }) {
  const entries = (k: string) => (Array.isArray(rec[k]) ? (rec[k] as unknown[]).filter((e): e is FileEntry => !!e && typeof e === 'object') : []);
  return (
    <Stack>
      <EntryListEditor
        title="Arquivos disponíveis"
        description="Arquivos que os usuários podem listar e baixar."
        entries={entries('path_to_files')}
        readOnly={readOnly}
        onAdd={(e) => run('Arquivo adicionado', () => addEntry(rec.id, 'path_to_files', e))}
        onUpdate={(e) => run('Arquivo atualizado', () => updateEntry(rec.id, 'path_to_files', e))}
        onRemove={(e) => run('Arquivo removido', () => removeEntry(rec.id, 'path_to_files', e.id))}
      />
      <EntryListEditor
        title="Pastas compartilhadas"
        description="Pastas que os usuários podem navegar e alterar."
        entries={entries('shared_folders')}
        readOnly={readOnly}
        onAdd={(e) => run('Pasta adicionada', () => addEntry(rec.id, 'shared_folders', e))}
        onUpdate={(e) => run('Pasta atualizada', () => updateEntry(rec.id, 'shared_folders', e))}
        onRemove={(e) => run('Pasta removida', () => removeEntry(rec.id, 'shared_folders', e.id))}
      />
      <EntryListEditor
        title="Links"
        description="Atalhos da topologia (portais, monitoramento, documentação)."
        field="url"
        fieldLabel="Endereço (URL)"
        entries={entries('links')}
        readOnly={readOnly}
        onAdd={(e) => run('Link adicionado', () => saveRecord(rec.id, { links: [...entries('links'), { id: e.id, name: e.name, url: e.url }] }))}
        onUpdate={(e) => run('Link atualizado', () => saveRecord(rec.id, { links: entries('links').map((x) => (x.id === e.id ? { ...x, name: e.name, url: e.url } : x)) }))}
        onRemove={(e) => run('Link removido', () => saveRecord(rec.id, { links: entries('links').filter((x) => x.id !== e.id) }))}
      />
    </Stack>
  );
}

function AdTab({ rec, readOnly, run }: { rec: Topology; readOnly: boolean; run: Runner }) {
  const init = () => ({ ad_enabled: rec.ad_enabled === true, ad_server: str(rec.ad_server), ad_domain: str(rec.ad_domain) });
  const [s, setS] = useState(init);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => setS(init()), [rec]);
  return (
    <Paper withBorder radius="md" p="md">
      <Stack gap="sm">
        <Text fw={600}>Integração com diretório (AD)</Text>
        <Switch label="Integração ativa" checked={s.ad_enabled} disabled={readOnly} onChange={(e) => setS({ ...s, ad_enabled: e.currentTarget.checked })} />
        <SimpleGrid cols={{ base: 1, sm: 2 }}>
          <TextInput label="Servidor" value={s.ad_server} readOnly={readOnly} onChange={(e) => setS({ ...s, ad_server: e.currentTarget.value })} />
          <TextInput label="Domínio" value={s.ad_domain} readOnly={readOnly} onChange={(e) => setS({ ...s, ad_domain: e.currentTarget.value })} />
        </SimpleGrid>
        {!readOnly && (
          <Group justify="flex-end">
            <Button disabled={JSON.stringify(s) === JSON.stringify(init())} onClick={() => run('Configuração de AD salva', () => putAdSettings(rec.id, s))}>
              Salvar
            </Button>
          </Group>
        )}
      </Stack>
    </Paper>
  );
}

function TopologyEditor({ id, readOnly, onDeleted }: { id: string; readOnly: boolean; onDeleted: () => void }) {
  const rec = useQuery({ queryKey: ['config', id], queryFn: ({ signal }) => getConfig(id, signal) });
  const run = useRunner(id);
  const [tab, setTab] = useState<string | null>('geral');
  if (rec.isPending) return <Skeleton height={240} radius="md" />;
  if (rec.isError) return <ErrorAlert title="Não foi possível abrir a topologia" error={rec.error} onRetry={() => rec.refetch()} />;
  const t = rec.data;
  const props = { rec: t, readOnly, run };
  return (
    <Stack>
      <Group justify="space-between">
        <div>
          <Title order={3}>{str(t.name) || t.id}</Title>
          <Text size="xs" c="dimmed" ff="monospace">
            {t.id}
          </Text>
        </div>
        {rec.isFetching && <Loader size="sm" />}
      </Group>
      <PageTabs
        value={tab}
        onChange={setTab}
        listStyle={{ flexWrap: 'wrap' }}
        tabs={[
          { value: 'geral', label: 'Geral', panel: <GeneralTab {...props} onDeleted={onDeleted} /> },
          { value: 'servicos', label: 'Serviços', panel: <ServicesTab {...props} /> },
          { value: 'ini', label: 'INI e ambientes', panel: <IniTab {...props} /> },
          { value: 'compilador', label: 'Compilador e Git', panel: <CompilerTab {...props} /> },
          { value: 'arquivos', label: 'Arquivos, pastas e links', panel: <FilesTab {...props} /> },
          { value: 'ad', label: 'Diretório', panel: <AdTab {...props} /> },
        ]}
      />
    </Stack>
  );
}

export default function ConfigPage() {
  const list = useTopologies();
  const qc = useQueryClient();
  const params = useHashParams();
  const isAdmin = useIsAdmin();
  const readOnly = isAdmin === false;
  const [creating, setCreating] = useState(false);
  const topologies = (list.data ?? []).filter((t) => typeof t.id === 'string' && t.id);
  const selected = params.get('id') ?? topologies[0]?.id ?? null;
  const select = (id: string | null) => setHashParams({ id });

  async function reorder(next: Topology[]) {
    const previous = list.data;
    qc.setQueryData<Topology[]>(['configs'], [...next, ...(previous ?? []).filter((t) => !next.includes(t))]);
    try {
      await reorderTopologies(next.map((t) => t.id));
      notifyOk('Nova ordem das topologias salva.');
    } catch (e) {
      qc.setQueryData(['configs'], previous);
      notifyError(e, 'Não foi possível reordenar');
    } finally {
      qc.invalidateQueries({ queryKey: ['configs'] });
    }
  }

  return (
    <Stack gap="lg">
      <PageHeader
        title="Configuração"
        description={readOnly ? 'Somente administradores alteram o cadastro; você pode consultá-lo.' : 'Cadastro das topologias: serviços, ambientes, arquivos INI, compilador e Git.'}
        actions={
          !readOnly && (
            <Button leftSection={<IconPlus size={16} />} onClick={() => setCreating(true)}>
              Nova topologia
            </Button>
          )
        }
      />
      <QueryView
        query={list}
        errorTitle="Não foi possível carregar o cadastro"
        height={200}
        keepData
        empty={
          !topologies.length && (
            <EmptyState
              title="Nenhuma topologia cadastrada"
              action={
                !readOnly && (
                  <Button mt="sm" leftSection={<IconPlus size={16} />} onClick={() => setCreating(true)}>
                    Criar a primeira topologia
                  </Button>
                )
              }
            >
              Uma topologia reúne os serviços, ambientes e arquivos INI de uma instalação Protheus.
            </EmptyState>
          )
        }
      >
        {() => (
            <Grid gutter="lg">
              <Grid.Col span={{ base: 12, md: 4, lg: 3 }}>
                <Paper withBorder radius="md" p="sm">
                  <Text size="xs" fw={600} c="dimmed" className="bv-section-label" mb="xs">
                    Topologias {readOnly ? '' : '· arraste para reordenar'}
                  </Text>
                  <SortableList
                    items={topologies}
                    getKey={(t) => t.id}
                    label={(t) => str(t.name) || t.id}
                    disabled={readOnly}
                    onReorder={reorder}
                    render={(t) => (
                      <NavLink
                        component="button"
                        label={str(t.name) || t.id}
                        description={t.id}
                        active={t.id === selected}
                        onClick={() => select(t.id)}
                        px={6}
                        py={2}
                        style={{ borderRadius: 'var(--mantine-radius-sm)' }}
                      />
                    )}
                  />
                </Paper>
              </Grid.Col>
              <Grid.Col span={{ base: 12, md: 8, lg: 9 }}>
                {selected && topologies.some((t) => t.id === selected) ? (
                  <TopologyEditor key={selected} id={selected} readOnly={readOnly} onDeleted={() => select(null)} />
                ) : (
                  <EmptyState title="Topologia não encontrada">Escolha uma topologia na lista.</EmptyState>
                )}
              </Grid.Col>
            </Grid>
        )}
      </QueryView>
      <NewTopologyModal
        opened={creating}
        onClose={() => setCreating(false)}
        onCreated={(id) => {
          setCreating(false);
          qc.invalidateQueries({ queryKey: ['configs'] });
          select(id);
        }}
      />
    </Stack>
  );
}
