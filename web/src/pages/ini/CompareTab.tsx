import { useMemo, useState } from 'react';
import { ActionIcon, Alert, Autocomplete, Badge, Button, Checkbox, Group, Modal, MultiSelect, Paper, SimpleGrid, Stack, Switch, Table, Text, TextInput, Tooltip } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { strings } from '../../api';
import { compareSection, getIniPaths, removeKeys, removeSection, updateSection, type ChangeAnswer, type SectionComparison } from '../../api/endpoints';
import { IconAlert, IconCompare, IconEdit, IconTrash } from '../../components/icons';
import { EmptyState, FormError, TopologySelect, confirm, errorText } from '../../components/ui';
import { useTopologies } from '../../hooks';
import { ChangeReport } from './ChangeReport';
import { COMMON_SECTIONS, shortPath } from './compareModel';
import { SectionWritePreview } from './SectionWritePreview';
import { keys } from '../../api/keys';

/** "/a/b/appserver_master/appserver.ini" → "appserver_master/appserver.ini" */

type KeyStatus = 'all' | 'some' | 'none' | 'different';

function keyRows(c: SectionComparison) {
  const order = [...c.summary.keys_in_all_files.keys, ...c.summary.keys_in_some_files.keys, ...c.summary.keys_in_no_files.keys];
  return order
    .filter((k) => c.detailed_analysis[k])
    .map((k) => {
      const e = c.detailed_analysis[k];
      const values = Object.values(e.values ?? {});
      const differs = new Set(values.map((v) => v.trim())).size > 1;
      const status: KeyStatus =
        e.status === 'present_in_all' ? (differs ? 'different' : 'all') : e.status === 'present_in_some' ? 'some' : 'none';
      return { key: k, entry: e, status };
    });
}

const STATUS: Record<KeyStatus, { label: string; color: string }> = {
  all: { label: 'Igual em todos', color: 'teal' },
  different: { label: 'Valores diferentes', color: 'orange' },
  some: { label: 'Falta em alguns', color: 'red' },
  none: { label: 'Ausente', color: 'gray' },
};

export default function CompareTab() {
  const topologies = useTopologies();
  const [tenant, setTenant] = useState<string | null>(null);
  const [section, setSection] = useState('');
  const [files, setFiles] = useState<string[]>([]);
  const [result, setResult] = useState<{ c: SectionComparison; skipped?: string[]; warning?: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [report, setReport] = useState<{ title: string; r: ChangeAnswer } | null>(null);
  const [edit, setEdit] = useState<{ key: string; value: string; create: boolean; review?: boolean } | null>(null);
  const [working, setWorking] = useState(false);
  const rec = (topologies.data ?? []).find((t) => t.id === tenant);
  const paths = useQuery({ queryKey: keys.iniPaths(tenant), queryFn: ({ signal }) => getIniPaths(tenant!, signal), enabled: !!tenant });
  const status = new Map((paths.data?.file_status ?? []).map((s) => [s.path, s]));
  const rows = useMemo(() => (result ? keyRows(result.c) : []), [result]);
  const sec = section.trim();

  async function compare(s = sec) {
    if (!tenant || !s) return;
    setBusy(true);
    setError(null);
    setSelected(new Set());
    try {
      const r = await compareSection(tenant, s, files);
      setResult({ c: r.comparison, skipped: r.skipped_files, warning: r.warning });
    } catch (e) {
      setResult(null);
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }

  async function change(title: string, fn: () => Promise<ChangeAnswer>) {
    setWorking(true);
    setError(null);
    try {
      setReport({ title, r: await fn() });
      await compare();
      return true;
    } catch (e) {
      setError(errorText(e));
      return false;
    } finally {
      setWorking(false);
    }
  }

  const filesShown = result?.c.files_analyzed ?? [];

  return (
    <Stack>
      <Paper withBorder radius="md" p="md">
        <Stack gap="sm">
          <SimpleGrid cols={{ base: 1, sm: 3 }} spacing="sm">
            <TopologySelect
              value={tenant}
              onChange={(v) => {
                setTenant(v);
                setFiles([]);
                setResult(null);
              }}
            />
            <Autocomplete
              label="Seção"
              placeholder="ex.: PRODUCAO"
              data={[...new Set([...strings(rec?.environments), ...COMMON_SECTIONS])]}
              value={section}
              onChange={setSection}
              onKeyDown={(e) => e.key === 'Enter' && compare()}
            />
            <Group align="flex-end">
              <Button leftSection={<IconCompare size={16} />} onClick={() => compare()} loading={busy} disabled={!tenant || !sec}>
                Comparar
              </Button>
            </Group>
          </SimpleGrid>
          <MultiSelect
            label="Arquivos"
            description="Em branco: todos os arquivos INI da topologia"
            placeholder={files.length ? undefined : 'Todos'}
            data={(paths.data?.ini_files ?? strings(rec?.path_to_ini)).map((p) => ({ value: p, label: p }))}
            value={files}
            onChange={setFiles}
            searchable
            clearable
            disabled={!tenant}
          />
          {paths.data && (
            <Group gap={6}>
              {paths.data.file_status.map((s) => (
                <Tooltip key={s.path} label={s.path}>
                  <Badge
                    variant="light"
                    tt="none"
                    color={!s.exists ? 'red' : !s.writable ? 'yellow' : 'teal'}
                  >
                    {shortPath(s.path)} · {!s.exists ? 'não existe' : !s.readable ? 'sem leitura' : !s.writable ? 'somente leitura' : 'ok'}
                  </Badge>
                </Tooltip>
              ))}
            </Group>
          )}
        </Stack>
      </Paper>

      <FormError error={error} title="A operação falhou" />
      {report && <ChangeReport title={report.title} r={report.r} />}

      {!result ? (
        !error && (
          <EmptyState title="Compare uma seção entre arquivos">
            Escolha a topologia e a seção (por exemplo, o nome de um ambiente) para ver, chave a chave, o que está presente, ausente ou
            diferente em cada arquivo INI.
          </EmptyState>
        )
      ) : (
        <Stack gap="sm">
          {result.warning && (
            <Alert color="yellow" variant="light" icon={<IconAlert />} title={result.warning}>
              {(result.skipped ?? []).join('\n')}
            </Alert>
          )}
          <Group gap="xs">
            <Badge size="lg" variant="light" tt="none">
              {result.c.files_with_section}/{result.c.total_files_analyzed} arquivos com a seção
            </Badge>
            <Badge size="lg" variant="light" color="gray" tt="none">
              {result.c.total_unique_keys} chaves
            </Badge>
            <Badge size="lg" variant="light" color="teal" tt="none">
              {result.c.summary.keys_in_all_files.count} em todos
            </Badge>
            <Badge size="lg" variant="light" color="red" tt="none">
              {result.c.summary.keys_in_some_files.count} em alguns
            </Badge>
            <Badge size="lg" variant="light" color="orange" tt="none">
              {rows.filter((r) => r.status === 'different').length} com valores diferentes
            </Badge>
          </Group>
          <Group gap="xs">
            <Button size="xs" variant="light" leftSection={<IconEdit size={14} />} onClick={() => setEdit({ key: '', value: '', create: true })}>
              Definir chave em todos
            </Button>
            <Button
              size="xs"
              variant="light"
              color="red"
              leftSection={<IconTrash size={14} />}
              disabled={!selected.size || working}
              onClick={async () => {
                const keys = [...selected];
                if (!(await confirm({ title: 'Remover chaves', message: `Remover ${keys.join(', ')} da seção [${result.c.section_name}] em todos os arquivos?`, confirm: 'Remover', danger: true })))
                  return;
                await change('Chaves removidas', () => removeKeys(tenant!, result.c.section_name, keys, files));
              }}
            >
              Remover selecionadas ({selected.size})
            </Button>
            <Button
              size="xs"
              variant="subtle"
              color="red"
              disabled={working || result.c.files_with_section === 0}
              onClick={async () => {
                if (
                  !(await confirm({
                    title: 'Remover seção',
                    message: `Remover a seção [${result.c.section_name}] inteira de todos os arquivos comparados? Esta ação muda os arquivos INI da topologia.`,
                    confirm: 'Remover seção',
                    danger: true,
                  }))
                )
                  return;
                await change('Seção removida', () => removeSection(tenant!, result.c.section_name, files));
              }}
            >
              Remover seção
            </Button>
          </Group>
          {rows.length === 0 ? (
            <EmptyState title="Seção vazia ou inexistente">Nenhum dos arquivos tem chaves nesta seção. Use “Definir chave em todos” para criá-la.</EmptyState>
          ) : (
            <Paper withBorder radius="md">
              <Table.ScrollContainer minWidth={300 + filesShown.length * 200}>
                <Table verticalSpacing={4} fz="sm" withColumnBorders data-testid="compare-table">
                  <Table.Thead>
                    <Table.Tr>
                      <Table.Th w={32} />
                      <Table.Th>Chave</Table.Th>
                      <Table.Th>Situação</Table.Th>
                      {filesShown.map((f) => (
                        <Table.Th key={f} title={f}>
                          {shortPath(f)}
                          {status.get(f) && !status.get(f)!.writable && (
                            <Badge size="xs" ml={4} color="yellow" variant="light">
                              leitura
                            </Badge>
                          )}
                        </Table.Th>
                      ))}
                      <Table.Th w={40} />
                    </Table.Tr>
                  </Table.Thead>
                  <Table.Tbody>
                    {rows.map(({ key, entry, status: st }) => (
                      <Table.Tr key={key} data-key={key} data-status={st}>
                        <Table.Td>
                          <Checkbox
                            size="xs"
                            aria-label={`Selecionar ${key}`}
                            checked={selected.has(key)}
                            onChange={(e) => {
                              const n = new Set(selected);
                              if (e.currentTarget.checked) n.add(key);
                              else n.delete(key);
                              setSelected(n);
                            }}
                          />
                        </Table.Td>
                        <Table.Td ff="monospace">{key}</Table.Td>
                        <Table.Td>
                          <Badge size="sm" variant="light" color={STATUS[st].color} tt="none">
                            {STATUS[st].label}
                          </Badge>
                        </Table.Td>
                        {filesShown.map((f) =>
                          f in (entry.values ?? {}) ? (
                            <Table.Td key={f} ff="monospace" style={{ wordBreak: 'break-all' }}>
                              {entry.values[f]}
                              {entry.actual_key_names?.[f] && entry.actual_key_names[f] !== key && (
                                <Text size="xs" c="dimmed">
                                  como {entry.actual_key_names[f]}
                                </Text>
                              )}
                            </Table.Td>
                          ) : (
                            <Table.Td key={f} c="red" fs="italic">
                              ausente
                            </Table.Td>
                          ),
                        )}
                        <Table.Td>
                          <ActionIcon
                            variant="subtle"
                            aria-label={`Alterar ${key}`}
                            onClick={() => setEdit({ key, value: Object.values(entry.values ?? {})[0] ?? '', create: true })}
                          >
                            <IconEdit size={14} />
                          </ActionIcon>
                        </Table.Td>
                      </Table.Tr>
                    ))}
                  </Table.Tbody>
                </Table>
              </Table.ScrollContainer>
            </Paper>
          )}
        </Stack>
      )}

      <Modal opened={edit !== null} onClose={() => setEdit(null)} title={`Definir chave em [${result?.c.section_name ?? sec}]`} centered>
        {edit && (
          <Stack>
            <Text size="sm" c="dimmed">
              O valor é gravado em todos os arquivos comparados que podem ser alterados. Comentários, ordem e maiúsculas dos arquivos são
              preservados.
            </Text>
            {edit.review && result ? (
              <>
                <Text size="sm">Confira o que muda em cada arquivo antes de gravar:</Text>
                <SectionWritePreview c={result.c} keyName={edit.key} value={edit.value} create={edit.create} />
              </>
            ) : (
              <>
            <Autocomplete label="Chave" data={rows.map((r) => r.key)} value={edit.key} onChange={(v) => setEdit({ ...edit, key: v })} data-autofocus />
            <TextInput label="Valor" value={edit.value} onChange={(e) => setEdit({ ...edit, value: e.currentTarget.value })} classNames={{ input: 'bv-mono' }} />
            <Switch
              label="Criar a seção nos arquivos que não a têm"
              checked={edit.create}
              onChange={(e) => setEdit({ ...edit, create: e.currentTarget.checked })}
            />
              </>
            )}
            <Group justify="flex-end">
              <Button variant="default" onClick={() => (edit.review ? setEdit({ ...edit, review: false }) : setEdit(null))}>
                {edit.review ? 'Voltar' : 'Cancelar'}
              </Button>
              {!edit.review ? (
                <Button disabled={!edit.key.trim()} onClick={() => setEdit({ ...edit, review: true })}>
                  Revisar alterações
                </Button>
              ) : (
              <Button
                loading={working}
                disabled={!edit.key.trim()}
                onClick={async () => {
                  const ok = await change('Chave gravada', () =>
                    updateSection(tenant!, result?.c.section_name ?? sec, { [edit.key.trim()]: edit.value }, files, edit.create),
                  );
                  if (ok) setEdit(null);
                }}
              >
                Gravar em todos
              </Button>
              )}
            </Group>
          </Stack>
        )}
      </Modal>
    </Stack>
  );
}
