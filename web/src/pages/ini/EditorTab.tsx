import { lazy, Suspense, useEffect, useState } from 'react';
import { ActionIcon, Alert, Autocomplete, Badge, Button, Group, Kbd, Modal, Paper, SegmentedControl, Select, SimpleGrid, Skeleton, Stack, Text, Tooltip } from '@mantine/core';
import { useQueryClient } from '@tanstack/react-query';
import { strings } from '../../api';
import { getIniFile, getServiceIni, putIniFile, putServiceIni } from '../../api/endpoints';
import DiffView from '../../components/DiffView';
import { IconAlert, IconHistory, IconRefresh } from '../../components/icons';
import { EmptyState, TopologySelect, confirm, errorText, notifyOk } from '../../components/ui';
import { setHashParams, useHashParams, useIsAdmin, useLeaveGuard, useTopologies, useTopologyRights } from '../../hooks';
import { normalizeEol } from '../../lib/diff';
import { IniTools } from './IniTools';
import { BackupsDrawer } from './BackupsDrawer';
import { keys } from '../../api/keys';

const IniEditor = lazy(() => import('../../components/IniEditor'));

export const COMPILER = 'PATCHAPPLYFILE';

interface Opened {
  mode: 'service' | 'file';
  tenant: string;
  service: string;
  path: string;
  original: string;
}

export default function EditorTab() {
  const params = useHashParams();
  const topologies = useTopologies();
  const qc = useQueryClient();
  const isAdmin = useIsAdmin();
  const [mode, setMode] = useState<'service' | 'file'>(params.get('file') ? 'file' : 'service');
  const [tenant, setTenant] = useState<string | null>(params.get('tenant'));
  const [service, setService] = useState<string | null>(params.get('service'));
  const [file, setFile] = useState(params.get('file') ?? '');
  const [opened, setOpened] = useState<Opened | null>(null);
  const [text, setText] = useState('');
  const [loading, setLoading] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [saveOpen, setSaveOpen] = useState(false);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [backups, setBackups] = useState(false);
  const rec = (topologies.data ?? []).find((t) => t.id === tenant);
  const dirty = opened !== null && normalizeEol(text) !== normalizeEol(opened.original);
  const rights = useTopologyRights(opened?.tenant ?? tenant ?? '');
  const saveBlocked =
    isAdmin === false && !rights.editIni ? 'Seu grupo não tem o direito de editar arquivos INI desta topologia' : undefined;

  const serviceOptions = [
    ...strings(rec?.services).map((s) => ({ value: s, label: s })),
    ...(rec && typeof rec.path_to_compiler === 'string' && rec.path_to_compiler ? [{ value: COMPILER, label: 'Compilador da topologia' }] : []),
  ];

  async function load(target?: { mode: 'service' | 'file'; tenant: string; service: string; path: string }) {
    const t = target ?? { mode, tenant: tenant ?? '', service: service ?? '', path: file.trim() };
    if (opened && dirty && !(await confirm({ title: 'Descartar alterações', message: 'As alterações não salvas serão perdidas.', confirm: 'Descartar', danger: true })))
      return;
    setLoading(true);
    setLoadError(null);
    try {
      if (t.mode === 'service') {
        const r = await getServiceIni(t.service, t.service === COMPILER ? t.tenant : undefined);
        setOpened({ ...t, path: r.path, original: r.text });
        setText(r.text);
      } else {
        const body = await getIniFile(t.path);
        setOpened({ ...t, original: body });
        setText(body);
      }
      setHashParams(t.mode === 'service' ? { tenant: t.tenant, service: t.service, file: null } : { tenant: t.tenant, file: t.path, service: null });
    } catch (e) {
      setLoadError(errorText(e));
    } finally {
      setLoading(false);
    }
  }

  // Opened from a link (a service of the overview, a search result).
  useEffect(() => {
    if (params.get('service') && params.get('tenant')) load({ mode: 'service', tenant: params.get('tenant')!, service: params.get('service')!, path: '' });
    else if (params.get('file')) load({ mode: 'file', tenant: params.get('tenant') ?? '', service: '', path: params.get('file')! });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 's' && opened) {
        e.preventDefault();
        if (dirty) setSaveOpen(true);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [opened, dirty]);

  useLeaveGuard(
    dirty,
    'Alterações não salvas',
    `As alterações em ${opened?.path || opened?.service || 'arquivo INI'} ainda não foram salvas. Sair desta tela descarta essas alterações.`,
  );
  useEffect(() => {
    if (!dirty) return;
    const warn = (e: BeforeUnloadEvent) => e.preventDefault();
    window.addEventListener('beforeunload', warn);
    return () => window.removeEventListener('beforeunload', warn);
  }, [dirty]);

  async function save() {
    if (!opened) return;
    setSaving(true);
    setSaveError(null);
    try {
      const r =
        opened.mode === 'service'
          ? await putServiceIni(opened.service, text, opened.service === COMPILER ? opened.tenant : undefined)
          : await putIniFile(opened.path, text);
      notifyOk('Arquivo INI salvo.', r.message);
      const stored = normalizeEol(text);
      setOpened({ ...opened, original: stored });
      setText(stored);
      setSaveOpen(false);
      qc.invalidateQueries({ queryKey: keys.iniBackups(opened.service) });
      qc.invalidateQueries({ queryKey: keys.logs.all() });
    } catch (e) {
      setSaveError(errorText(e));
    } finally {
      setSaving(false);
    }
  }

  const remote = opened?.mode === 'service' && opened.service.includes('@');
  const canLoad = mode === 'service' ? !!service && (service !== COMPILER || !!tenant) : !!file.trim();

  return (
    <Stack>
      <Paper withBorder radius="md" p="md">
        <Stack gap="sm">
          <SegmentedControl
            value={mode}
            onChange={(v) => setMode(v as 'service' | 'file')}
            data={[
              { value: 'service', label: 'INI de um serviço' },
              { value: 'file', label: 'Arquivo pelo caminho' },
            ]}
            style={{ alignSelf: 'flex-start' }}
          />
          <SimpleGrid cols={{ base: 1, sm: 3 }} spacing="sm">
            <TopologySelect value={tenant} onChange={setTenant} />
            {mode === 'service' ? (
              <Select
                label="Serviço"
                placeholder={tenant ? 'Escolha o serviço' : 'Escolha a topologia primeiro'}
                data={serviceOptions}
                value={service}
                onChange={setService}
                searchable
                disabled={!tenant}
              />
            ) : (
              <Autocomplete
                label="Arquivo INI"
                placeholder="/totvs/protheus/bin/appserver/appserver.ini"
                data={strings(rec?.path_to_ini)}
                value={file}
                onChange={setFile}
              />
            )}
            <Group align="flex-end">
              <Button onClick={() => load()} loading={loading} disabled={!canLoad}>
                Abrir
              </Button>
            </Group>
          </SimpleGrid>
        </Stack>
      </Paper>

      {loadError && (
        <Alert color="red" variant="light" icon={<IconAlert />} title="Não foi possível abrir o INI">
          {loadError}
        </Alert>
      )}

      {!opened ? (
        !loadError && (
          <EmptyState title="Nenhum arquivo aberto">
            Escolha a topologia e o serviço (ou o caminho do arquivo) e clique em Abrir. Também é possível abrir o INI de um serviço pelo menu
            dele em Topologias.
          </EmptyState>
        )
      ) : (
        <Stack gap="sm">
          <Group justify="space-between" gap="xs">
            <Group gap="xs" style={{ minWidth: 0 }}>
              {dirty ? (
                <Badge color="yellow" variant="light" tt="none">
                  Alterado
                </Badge>
              ) : (
                <Badge color="gray" variant="light" tt="none">
                  Salvo
                </Badge>
              )}
              <Text size="sm" ff="monospace" truncate title={opened.path} data-testid="ini-path">
                {opened.path || opened.service}
              </Text>
              {remote && (
                <Badge variant="outline" tt="none">
                  remoto
                </Badge>
              )}
            </Group>
            <Group gap="xs">
              <Tooltip label="Recarregar do servidor">
                <ActionIcon variant="default" size="lg" aria-label="Recarregar" onClick={() => load(opened)}>
                  <IconRefresh size={16} />
                </ActionIcon>
              </Tooltip>
              {opened.mode === 'service' && opened.service !== COMPILER && (
                <Button variant="default" leftSection={<IconHistory size={16} />} onClick={() => setBackups(true)}>
                  Cópias de segurança
                </Button>
              )}
              <Button variant="default" disabled={!dirty} onClick={() => setText(opened.original)}>
                Desfazer alterações
              </Button>
              <Tooltip label={saveBlocked ?? (dirty ? 'Revisar e salvar (Ctrl+S)' : 'Nada a salvar: o texto é igual ao do arquivo')}>
                <Button disabled={!dirty || !!saveBlocked} onClick={() => setSaveOpen(true)}>
                  Revisar e salvar
                </Button>
              </Tooltip>
            </Group>
          </Group>
          <Suspense fallback={<Skeleton height="60vh" />}>
            <IniEditor value={text} onChange={setText} label={`Conteúdo de ${opened.path}`} />
          </Suspense>
          <Text size="xs" c="dimmed">
            <Kbd>Ctrl</Kbd>+<Kbd>F</Kbd> procura no arquivo · <Kbd>Ctrl</Kbd>+<Kbd>Z</Kbd> desfaz · <Kbd>Ctrl</Kbd>+<Kbd>S</Kbd> revisa e salva
          </Text>
          {opened.path && !remote && (
            <Paper withBorder radius="md" p="sm">
              <Text size="sm" fw={600} mb={6}>
                Verificações do arquivo
              </Text>
              <IniTools path={opened.path} disabled={dirty} onChanged={() => load(opened)} />
              {dirty && (
                <Text size="xs" c="dimmed" mt={4}>
                  Salve ou desfaça as alterações antes de validar ou corrigir o arquivo.
                </Text>
              )}
            </Paper>
          )}
        </Stack>
      )}

      <Modal opened={saveOpen} onClose={() => !saving && setSaveOpen(false)} title="Revisar alterações" size="xl" centered>
        {opened && (
          <Stack>
            <Text size="sm">
              Estas são as alterações que serão gravadas em <Text span ff="monospace">{opened.path || opened.service}</Text>.
              {opened.mode === 'service' && !remote ? ' Uma cópia de segurança do arquivo atual é feita antes.' : ''}
            </Text>
            <DiffView before={opened.original} after={text} />
            {saveError && (
              <Alert color="red" variant="light" icon={<IconAlert />} title="Não foi possível salvar">
                {saveError}
              </Alert>
            )}
            <Group justify="flex-end">
              <Button variant="default" onClick={() => setSaveOpen(false)} disabled={saving}>
                Voltar ao editor
              </Button>
              <Button onClick={save} loading={saving}>
                Salvar no servidor
              </Button>
            </Group>
          </Stack>
        )}
      </Modal>
      {opened?.mode === 'service' && (
        <BackupsDrawer
          service={opened.service}
          opened={backups}
          onClose={() => setBackups(false)}
          current={opened.original}
          onRestore={(t, f) => {
            setText(t);
            setBackups(false);
            notifyOk(`Conteúdo de ${f} carregado no editor. Revise e salve para restaurar.`);
          }}
        />
      )}
    </Stack>
  );
}
