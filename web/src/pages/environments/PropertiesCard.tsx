import { useEffect, useState } from 'react';
import { Button, Card, Group, Select, SimpleGrid, Stack, Text, TextInput } from '@mantine/core';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { getIniKeys, getKeyDefaults, getSourcePath, updateIniKeys } from '../../api/endpoints';
import { IconFolder } from '../../components/icons';
import { QueryView, errorText, notifyError, notifyOk } from '../../components/ui';
import { keys } from '../../api/keys';

export function PropertiesCard({ tenant, env }: { tenant: string; env: string }) {
  const qc = useQueryClient();
  const iniKeys = useQuery({ queryKey: keys.iniKeys(tenant, env), queryFn: ({ signal }) => getIniKeys(tenant, env, signal) });
  const defaults = useQuery({ queryKey: keys.keyDefaults(), queryFn: ({ signal }) => getKeyDefaults(signal), staleTime: Infinity });
  const src = useQuery({ queryKey: keys.sourcePath(tenant, env), queryFn: ({ signal }) => getSourcePath(tenant, env, signal), retry: false });
  const [values, setValues] = useState<Record<string, string>>({});
  const [newKey, setNewKey] = useState('');
  const [busy, setBusy] = useState(false);
  useEffect(() => setValues(iniKeys.data ?? {}), [iniKeys.data]);
  const original = iniKeys.data ?? {};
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
      notifyOk(`Propriedades de ${env} gravadas.`, (await updateIniKeys(tenant, env, changed)).message);
      qc.invalidateQueries({ queryKey: keys.iniKeys(tenant, env) });
      qc.invalidateQueries({ queryKey: keys.logs.all() });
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
      <QueryView query={iniKeys} errorTitle="Não foi possível ler as chaves" height={160}>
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
