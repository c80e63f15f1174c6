import { useState } from 'react';
import { Badge, Button, Checkbox, Group, Paper, ScrollArea, Stack, Text, TextInput, Tooltip } from '@mantine/core';
import { strings, type Topology } from '../../api';
import { addToList, discoverIniEnvironments, discoverIniFiles, removeFromList, validatePath } from '../../api/endpoints';
import { IconCheck, IconX } from '../../components/icons';
import { notifyError, notifyOk } from '../../components/ui';
import { StringListEditor } from './StringListEditor';
import { type Runner } from './editorTypes';

export function IniTab({ rec, readOnly, run }: { rec: Topology; readOnly: boolean; run: Runner }) {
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
