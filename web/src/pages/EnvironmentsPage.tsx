import { useEffect, useState } from 'react';
import {
  Autocomplete,
  Badge,
  Button,
  Card,
  Grid,
  Group,
  Loader,
  Menu,
  Modal,
  NavLink,
  Paper,
  Select,
  SimpleGrid,
  Stack,
  Text,
  Textarea,
  TextInput,
  Title,
  Tooltip,
} from '@mantine/core';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { strings } from '../api';
import {
  addEnvironment,
  getEnvStatus,
  getEnvTypes,
  getIniKeys,
  getKeyDefaults,
  getSourcePath,
  putEnvComment,
  removeEnvironment,
  setEnvStatus,
  setEnvType,
  updateIniKeys,
  type EnvTypes,
} from '../api/endpoints';
import { IconChevronDown, IconFolder, IconLayers, IconLock, IconPlus, IconTrash } from '../components/icons';
import { EmptyState, FormError, PageHeader, QueryView, TopologySelect, confirm, errorText, notifyError, notifyOk, useSubmit } from '../components/ui';
import { setHashParams, useHashParams, useTopologies } from '../hooks';

const STATUS: Record<string, { label: string; color: string; help: string }> = {
  '0': { label: 'Disponível', color: 'teal', help: 'O ambiente pode ser usado e atualizado.' },
  '1': { label: 'Bloqueado', color: 'red', help: 'O repositório está renomeado (_tttm120.rpo): ninguém entra no ambiente.' },
  '2': { label: 'Somente leitura', color: 'yellow', help: 'O ambiente funciona, mas não recebe atualizações (nao_atualizar.txt).' },
};

function envType(types: EnvTypes | undefined, env: string) {
  if (!types?.found) return null;
  const has = (l: string[]) => l.some((x) => x.toLowerCase() === env.toLowerCase());
  if (has(types.principal)) return { label: 'Principal', color: 'brand' };
  if (has(types.standalone)) return { label: 'Principal (standalone)', color: 'cyan' };
  if (has(types.extra)) return { label: 'Adicional', color: 'gray' };
  return { label: 'Não publicado', color: 'orange' };
}

function PropertiesCard({ tenant, env }: { tenant: string; env: string }) {
  const qc = useQueryClient();
  const keys = useQuery({ queryKey: ['ini-keys', tenant, env], queryFn: ({ signal }) => getIniKeys(tenant, env, signal) });
  const defaults = useQuery({ queryKey: ['key-defaults'], queryFn: ({ signal }) => getKeyDefaults(signal), staleTime: Infinity });
  const src = useQuery({ queryKey: ['sourcepath', tenant, env], queryFn: ({ signal }) => getSourcePath(tenant, env, signal), retry: false });
  const [values, setValues] = useState<Record<string, string>>({});
  const [newKey, setNewKey] = useState('');
  const [busy, setBusy] = useState(false);
  useEffect(() => setValues(keys.data ?? {}), [keys.data]);
  const original = keys.data ?? {};
  const changed = Object.fromEntries(Object.entries(values).filter(([k, v]) => original[k] !== v));
  const allowed = defaults.data ?? {};
  const entries = Object.keys(values).sort((a, b) => {
    const pa = a in allowed ? 0 : 1;
    const pb = b in allowed ? 0 : 1;
    return pa - pb || a.localeCompare(b);
  });

  async function save() {
    setBusy(true);
    try {
      notifyOk((await updateIniKeys(tenant, env, changed)).message, `Propriedades de ${env}`);
      qc.invalidateQueries({ queryKey: ['ini-keys', tenant, env] });
      qc.invalidateQueries({ queryKey: ['logs'] });
    } catch (e) {
      notifyError(e, 'Não foi possível gravar as propriedades');
    } finally {
      setBusy(false);
    }
  }

  return (
    <Card padding="lg">
      <Group justify="space-between" mb="sm">
        <Text fw={600}>Propriedades</Text>
        <Group gap={6} c="dimmed" wrap="nowrap" style={{ minWidth: 0 }}>
          <IconFolder size={14} />
          <Text size="xs" ff="monospace" truncate title={src.data?.sourcepath}>
            {src.isPending ? 'procurando repositório…' : src.data?.sourcepath ?? (src.isError ? errorText(src.error) : '')}
          </Text>
        </Group>
      </Group>
      <QueryView query={keys} errorTitle="Não foi possível ler as chaves" height={160}>
        {() => (
            <Stack gap="sm">
              <Text size="xs" c="dimmed">
                Valores da seção [{env}] nos arquivos INI da topologia (vale o primeiro arquivo que define a chave). Gravar altera a seção em todos
                os arquivos que a têm.
              </Text>
              <SimpleGrid cols={{ base: 1, sm: 2 }} spacing="sm">
                {entries.map((k) =>
                  k in allowed ? (
                    <Select
                      key={k}
                      label={k}
                      data={[...new Set([...allowed[k], values[k]])].map((v) => ({ value: v, label: v === '' ? '(vazio)' : v }))}
                      value={values[k]}
                      onChange={(v) => setValues({ ...values, [k]: v ?? '' })}
                      allowDeselect={false}
                      styles={{ input: { borderColor: changed[k] !== undefined ? 'var(--mantine-color-yellow-5)' : undefined } }}
                    />
                  ) : (
                    <TextInput
                      key={k}
                      label={k}
                      value={values[k]}
                      classNames={{ input: 'bv-mono' }}
                      onChange={(e) => setValues({ ...values, [k]: e.currentTarget.value })}
                      styles={{ input: { borderColor: changed[k] !== undefined ? 'var(--mantine-color-yellow-5)' : undefined } }}
                    />
                  ),
                )}
              </SimpleGrid>
              <Group justify="space-between" align="flex-end">
                <Group gap="xs" align="flex-end">
                  <TextInput size="xs" label="Nova chave" placeholder="ex.: LogProfiler" value={newKey} onChange={(e) => setNewKey(e.currentTarget.value)} />
                  <Button
                    size="xs"
                    variant="light"
                    disabled={!newKey.trim() || newKey.trim().toLowerCase() in values}
                    onClick={() => {
                      setValues({ ...values, [newKey.trim().toLowerCase()]: '' });
                      setNewKey('');
                    }}
                  >
                    Incluir
                  </Button>
                </Group>
                <Group gap="xs">
                  <Button variant="default" disabled={!Object.keys(changed).length} onClick={() => setValues(original)}>
                    Descartar
                  </Button>
                  <Button disabled={!Object.keys(changed).length} loading={busy} onClick={save}>
                    Gravar {Object.keys(changed).length || ''} alteraç{Object.keys(changed).length === 1 ? 'ão' : 'ões'}
                  </Button>
                </Group>
              </Group>
            </Stack>
        )}
      </QueryView>
    </Card>
  );
}

function EnvironmentDetail({ tenant, env, types, onRemoved }: { tenant: string; env: string; types: EnvTypes | undefined; onRemoved: () => void }) {
  const qc = useQueryClient();
  const status = useQuery({ queryKey: ['env-status', tenant, env], queryFn: ({ signal }) => getEnvStatus(tenant, env, signal) });
  const [comment, setComment] = useState('');
  const [busy, setBusy] = useState<string | null>(null);
  useEffect(() => setComment(status.data?.details ?? ''), [status.data]);
  const st = STATUS[status.data?.status ?? ''];
  const type = envType(types, env);

  async function act(label: string, fn: () => Promise<{ message: string }>, keys: unknown[][]) {
    setBusy(label);
    try {
      notifyOk((await fn()).message, label);
    } catch (e) {
      notifyError(e, `${label}: falhou`);
    } finally {
      setBusy(null);
      keys.forEach((k) => qc.invalidateQueries({ queryKey: k }));
    }
  }

  return (
    <Stack>
      <Card padding="lg">
        <Group justify="space-between" align="flex-start">
          <div>
            <Group gap="xs">
              <Title order={3}>{env}</Title>
              {st && (
                <Tooltip label={st.help}>
                  <Badge color={st.color} size="lg" tt="none" leftSection={status.data?.status === '1' ? <IconLock size={12} /> : undefined}>
                    {st.label}
                  </Badge>
                </Tooltip>
              )}
              {status.isFetching && <Loader size="xs" />}
              {type && (
                <Badge variant="light" color={type.color} size="lg" tt="none">
                  {type.label}
                </Badge>
              )}
            </Group>
            {status.isError && (
              <Text size="sm" c="red">
                {errorText(status.error)}
              </Text>
            )}
          </div>
          <Group gap="xs">
            <Menu position="bottom-end">
              <Menu.Target>
                <Button variant="default" rightSection={<IconChevronDown size={14} />} loading={busy === 'Situação'}>
                  Situação
                </Button>
              </Menu.Target>
              <Menu.Dropdown>
                {Object.entries(STATUS).map(([code, s]) => (
                  <Menu.Item
                    key={code}
                    disabled={status.data?.status === code}
                    onClick={async () => {
                      if (code !== '0' && !(await confirm({ title: `Marcar como ${s.label.toLowerCase()}`, message: `${s.help} Aplicar ao ambiente ${env}?`, confirm: 'Aplicar', danger: code === '1' })))
                        return;
                      act('Situação', () => setEnvStatus(tenant, env, code), [['env-status', tenant, env], ['logs']]);
                    }}
                  >
                    <Badge color={s.color} variant="dot" tt="none">
                      {s.label}
                    </Badge>
                  </Menu.Item>
                ))}
              </Menu.Dropdown>
            </Menu>
            <Menu position="bottom-end">
              <Menu.Target>
                <Button variant="default" rightSection={<IconChevronDown size={14} />} loading={busy === 'Tipo'}>
                  Tipo
                </Button>
              </Menu.Target>
              <Menu.Dropdown>
                {(
                  [
                    ['principal', 'Tornar principal', 'O ambiente passa a ser o app_environment dos servidores.'],
                    ['enable', 'Publicar como adicional', 'Inclui o ambiente em app_environment_extra.'],
                    ['disable', 'Retirar da publicação', 'Retira o ambiente de app_environment_extra (e de app_environment).'],
                  ] as const
                ).map(([action, label, help]) => (
                  <Menu.Item
                    key={action}
                    onClick={async () => {
                      if (!(await confirm({ title: label, message: `${help} Os serviços precisam ser reiniciados para valer. Continuar com ${env}?`, confirm: 'Aplicar' }))) return;
                      act('Tipo', () => setEnvType(tenant, env, action), [['env-types', tenant], ['logs']]);
                    }}
                  >
                    {label}
                  </Menu.Item>
                ))}
              </Menu.Dropdown>
            </Menu>
            <Button
              variant="subtle"
              color="red"
              leftSection={<IconTrash size={16} />}
              loading={busy === 'Remover'}
              onClick={async () => {
                const ok = await confirm({
                  title: `Remover o ambiente ${env}`,
                  message: (
                    <Text size="sm">
                      A seção [{env}] será apagada de todos os arquivos INI da topologia e a pasta do repositório será excluída do disco. Esta ação
                      não pode ser desfeita.
                    </Text>
                  ),
                  confirm: 'Remover ambiente',
                  danger: true,
                });
                if (!ok) return;
                setBusy('Remover');
                try {
                  notifyOk((await removeEnvironment(tenant, env)).message);
                  onRemoved();
                } catch (e) {
                  notifyError(e, 'Não foi possível remover o ambiente');
                } finally {
                  setBusy(null);
                  qc.invalidateQueries({ queryKey: ['configs'] });
                  qc.invalidateQueries({ queryKey: ['env-types', tenant] });
                }
              }}
            >
              Remover
            </Button>
          </Group>
        </Group>
        <Group align="flex-end" mt="md" wrap="nowrap">
          <Textarea
            style={{ flex: 1 }}
            label="Comentário (leia-me.txt)"
            placeholder="Ex.: bloqueado para fechamento fiscal até dia 5"
            autosize
            minRows={1}
            maxRows={4}
            value={comment}
            onChange={(e) => setComment(e.currentTarget.value)}
          />
          <Button
            variant="light"
            disabled={comment === (status.data?.details ?? '')}
            loading={busy === 'Comentário'}
            onClick={() => act('Comentário', () => putEnvComment(tenant, env, comment), [['env-status', tenant, env]])}
          >
            Gravar comentário
          </Button>
        </Group>
      </Card>
      <PropertiesCard tenant={tenant} env={env} />
    </Stack>
  );
}

function NewEnvironmentModal({ tenant, envs, opened, onClose, onCreated }: { tenant: string; envs: string[]; opened: boolean; onClose: () => void; onCreated: (e: string) => void }) {
  const [origin, setOrigin] = useState<string | null>(null);
  const [dest, setDest] = useState('');
  const { busy, error, setError, submit } = useSubmit();
  useEffect(() => {
    if (opened) {
      setDest('');
      setError(null);
    }
  }, [opened]);
  const name = dest.trim();
  const exists = envs.some((e) => e.toLowerCase() === name.toLowerCase());
  return (
    <Modal opened={opened} onClose={() => !busy && onClose()} title="Novo ambiente" centered closeOnClickOutside={!busy}>
      <Stack>
        <Text size="sm" c="dimmed">
          O novo ambiente é uma cópia do ambiente de origem: a seção dos arquivos INI e a pasta do repositório (que pode ser grande).
        </Text>
        <FormError error={error} />
        <Select label="Copiar de" data={envs} value={origin} onChange={setOrigin} disabled={busy} />
        <TextInput
          label="Nome do novo ambiente"
          placeholder="ex.: TESTE2"
          value={dest}
          onChange={(e) => setDest(e.currentTarget.value.toUpperCase())}
          error={exists ? 'Já existe um ambiente com este nome' : undefined}
          disabled={busy}
        />
        {busy && (
          <Group gap="xs">
            <Loader size="sm" />
            <Text size="sm">Criando o ambiente e copiando o repositório…</Text>
          </Group>
        )}
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose} disabled={busy}>
            Cancelar
          </Button>
          <Button
            disabled={!origin || !name || exists}
            loading={busy}
            onClick={async () => {
              await submit(async () => {
                const r = await addEnvironment(tenant, origin!, name);
                notifyOk(r.message, `Ambiente ${r.destination_env ?? name}`);
                onCreated(name);
              });
            }}
          >
            Criar ambiente
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}

export default function EnvironmentsPage() {
  const params = useHashParams();
  const topologies = useTopologies();
  const qc = useQueryClient();
  const first = (topologies.data ?? []).find((t) => typeof t.id === 'string')?.id ?? null;
  const tenant = params.get('tenant') ?? first;
  const rec = (topologies.data ?? []).find((t) => t.id === tenant);
  const envs = strings(rec?.environments);
  const env = params.get('env') && envs.includes(params.get('env')!) ? params.get('env')! : envs[0] ?? null;
  const types = useQuery({ queryKey: ['env-types', tenant], queryFn: ({ signal }) => getEnvTypes(tenant!, signal), enabled: !!tenant });
  const [creating, setCreating] = useState(false);
  const [filter, setFilter] = useState('');

  return (
    <Stack gap="lg">
      <PageHeader
        title="Ambientes"
        description="Situação, tipo e propriedades de cada ambiente Protheus, e criação de novos ambientes."
        actions={
          <Group gap="xs" align="flex-end">
            <TopologySelect value={tenant} onChange={(v) => setHashParams({ tenant: v, env: null })} w={260} label={undefined} aria-label="Topologia" />
            <Button leftSection={<IconPlus size={16} />} disabled={!tenant || !envs.length} onClick={() => setCreating(true)}>
              Novo ambiente
            </Button>
          </Group>
        }
      />
      <QueryView
        query={topologies}
        errorTitle="Não foi possível carregar as topologias"
        height={240}
        empty={
          !tenant ? (
            <EmptyState title="Nenhuma topologia cadastrada">Cadastre uma topologia em Configuração para administrar seus ambientes.</EmptyState>
          ) : (
            !envs.length && (
              <EmptyState title="Nenhum ambiente nesta topologia" action={<Button component="a" href={`#/configuracao?id=${encodeURIComponent(tenant)}`} variant="light" mt="sm">Cadastrar ambientes</Button>}>
                Inclua os ambientes no cadastro da topologia (ou detecte-os nos arquivos INI).
              </EmptyState>
            )
          )
        }
      >
        {() => tenant && (
            <Grid gutter="lg">
              <Grid.Col span={{ base: 12, md: 3 }}>
              <Paper withBorder radius="md" p="xs">
                {envs.length > 8 && <Autocomplete size="xs" mb="xs" placeholder="Filtrar" data={[]} value={filter} onChange={setFilter} />}
                <Stack gap={2}>
                  {envs
                    .filter((e) => e.toLowerCase().includes(filter.toLowerCase()))
                    .map((e) => {
                      const t = envType(types.data, e);
                      return (
                        <NavLink
                          key={e}
                          label={e}
                          leftSection={<IconLayers size={16} />}
                          description={t?.label}
                          active={e === env}
                          onClick={() => setHashParams({ tenant, env: e })}
                          style={{ borderRadius: 'var(--mantine-radius-sm)' }}
                        />
                      );
                    })}
                </Stack>
              </Paper>
              </Grid.Col>
              <Grid.Col span={{ base: 12, md: 9 }}>
                {env && (
                  <EnvironmentDetail
                    key={tenant + env}
                    tenant={tenant}
                    env={env}
                    types={types.data}
                    onRemoved={() => setHashParams({ tenant, env: null })}
                  />
                )}
              </Grid.Col>
            </Grid>
        )}
      </QueryView>
      {tenant && (
        <NewEnvironmentModal
          tenant={tenant}
          envs={envs}
          opened={creating}
          onClose={() => setCreating(false)}
          onCreated={(e) => {
            setCreating(false);
            qc.invalidateQueries({ queryKey: ['configs'] });
            qc.invalidateQueries({ queryKey: ['env-types', tenant] });
            setHashParams({ tenant, env: e });
          }}
        />
      )}
    </Stack>
  );
}
