import { useMemo, useState } from 'react';
import { Alert, Badge, Button, Checkbox, Group, ScrollArea, Stack, Table, Text, TextInput } from '@mantine/core';
import { generatePatch, listPatchObjects, type PatchObject } from '../../api/endpoints';
import { IconSearch } from '../../components/icons';
import { EmptyState, FormError, TopologySelect, errorText } from '../../components/ui';
import { saveFile } from '../../lib/download';
import { filterPatchObjects, toggleShown } from '../../lib/patchObjects';
import EnvironmentSelect from '../release/EnvironmentSelect';

const SHOWN = 500;

/** Lists the objects of an environment's RPO and packages the chosen ones into a .ptm to download. */
export default function GeneratePatchPanel() {
  const [tenant, setTenant] = useState<string | null>(null);
  const [env, setEnv] = useState<string | null>(null);
  const [objects, setObjects] = useState<PatchObject[] | null>(null);
  const [listing, setListing] = useState(false);
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [patchName, setPatchName] = useState('');
  const [generating, setGenerating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState<string | null>(null);
  const matching = useMemo(() => filterPatchObjects(objects ?? [], query), [objects, query]);
  const shown = matching.slice(0, SHOWN);
  const allShown = shown.length > 0 && shown.every((o) => selected.has(o.name));

  function reset(nextTenant: string | null, nextEnv: string | null) {
    setTenant(nextTenant);
    setEnv(nextEnv);
    setObjects(null);
    setSelected(new Set());
    setSaved(null);
    setError(null);
  }

  async function load() {
    if (!tenant || !env) return;
    setListing(true);
    setError(null);
    setSaved(null);
    try {
      const a = await listPatchObjects(tenant, env);
      setObjects(a.objects ?? []);
      setSelected(new Set());
    } catch (e) {
      setError(errorText(e));
    } finally {
      setListing(false);
    }
  }

  async function generate() {
    if (!tenant || !env || selected.size === 0) return;
    setGenerating(true);
    setError(null);
    setSaved(null);
    try {
      const file = await generatePatch({ tenantId: tenant, environment: env, objects: [...selected].sort(), patchName: patchName.trim() || undefined });
      saveFile(file);
      setSaved(file.name);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setGenerating(false);
    }
  }

  function flip(name: string) {
    setSelected((prev) => {
      const next = new Set(prev);
      if (next.has(name)) next.delete(name);
      else next.add(name);
      return next;
    });
  }

  return (
    <Stack gap="md">
      <Group grow align="flex-end">
        <TopologySelect value={tenant} onChange={(v) => reset(v, null)} />
        <EnvironmentSelect tenant={tenant} value={env} onChange={(v) => reset(tenant, v)} />
      </Group>
      <Group>
        <Button variant="light" onClick={load} loading={listing} disabled={!tenant || !env}>
          Listar objetos do RPO
        </Button>
        <Text size="xs" c="dimmed">
          O compilador da topologia inspeciona uma cópia do RPO; o ambiente não é alterado.
        </Text>
      </Group>
      <FormError error={error} title="Falha" />
      {objects && objects.length === 0 && <EmptyState title="Nenhum objeto">O RPO deste ambiente está vazio.</EmptyState>}
      {objects && objects.length > 0 && (
        <Stack gap="sm">
          <Group justify="space-between" align="flex-end">
            <TextInput
              label="Buscar objeto"
              placeholder="Nome, tipo ou situação"
              leftSection={<IconSearch size={16} />}
              value={query}
              onChange={(e) => setQuery(e.currentTarget.value)}
              w={320}
            />
            <Group gap="xs">
              <Badge variant="light">{objects.length} objeto(s)</Badge>
              <Badge variant="light" color={selected.size ? 'teal' : 'gray'}>
                {selected.size} selecionado(s)
              </Badge>
              {selected.size > 0 && (
                <Button variant="subtle" size="xs" onClick={() => setSelected(new Set())}>
                  Limpar seleção
                </Button>
              )}
            </Group>
          </Group>
          <ScrollArea.Autosize mah={360} type="auto">
            <Table striped highlightOnHover stickyHeader aria-label="Objetos do RPO">
              <Table.Thead>
                <Table.Tr>
                  <Table.Th w={40}>
                    <Checkbox
                      aria-label="Selecionar todos os exibidos"
                      checked={allShown}
                      indeterminate={!allShown && shown.some((o) => selected.has(o.name))}
                      onChange={() => setSelected((prev) => toggleShown(prev, shown))}
                    />
                  </Table.Th>
                  <Table.Th>Objeto</Table.Th>
                  <Table.Th>Data</Table.Th>
                  <Table.Th>Situação</Table.Th>
                  <Table.Th>Tipo</Table.Th>
                </Table.Tr>
              </Table.Thead>
              <Table.Tbody>
                {shown.map((o) => (
                  <Table.Tr key={o.name} onClick={() => flip(o.name)} style={{ cursor: 'pointer' }}>
                    <Table.Td>
                      <Checkbox
                        aria-label={`Selecionar ${o.name}`}
                        checked={selected.has(o.name)}
                        onChange={() => flip(o.name)}
                        onClick={(e) => e.stopPropagation()}
                      />
                    </Table.Td>
                    <Table.Td>
                      <code>{o.name}</code>
                    </Table.Td>
                    <Table.Td>{o.datetime}</Table.Td>
                    <Table.Td>{o.status}</Table.Td>
                    <Table.Td>{o.rpo_type}</Table.Td>
                  </Table.Tr>
                ))}
              </Table.Tbody>
            </Table>
          </ScrollArea.Autosize>
          {matching.length > SHOWN && (
            <Text size="xs" c="dimmed">
              Exibindo {SHOWN} de {matching.length}; refine a busca para ver os demais.
            </Text>
          )}
          {matching.length === 0 && (
            <Text size="sm" c="dimmed">
              Nenhum objeto corresponde à busca.
            </Text>
          )}
          <Group align="flex-end">
            <TextInput
              label="Nome do patch"
              description="Opcional; .ptm é acrescentado"
              placeholder="Nome gerado pelo compilador"
              value={patchName}
              onChange={(e) => setPatchName(e.currentTarget.value)}
              w={320}
            />
            <Button onClick={generate} loading={generating} disabled={selected.size === 0}>
              Gerar patch ({selected.size})
            </Button>
          </Group>
        </Stack>
      )}
      {saved && (
        <Alert color="teal" title="Patch gerado">
          <Text size="sm">
            O download de <code>{saved}</code> foi iniciado.
          </Text>
        </Alert>
      )}
    </Stack>
  );
}
