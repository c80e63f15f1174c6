import { Fragment, useEffect, useState } from 'react';
import { Alert, Badge, Button, Group, Paper, Progress, Skeleton, Stack, Table, Text } from '@mantine/core';
import { useMediaQuery } from '@mantine/hooks';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { strings } from '../../api';
import { getEnvironmentAccess, getServiceAccess, getTopologyAccess, saveAccess, type Group as GroupRow } from '../../api/endpoints';
import { IconAlert } from '../../components/icons';
import { EmptyState, ErrorAlert, TopologySelect, errorText, notifyOk } from '../../components/ui';
import { useTopologies } from '../../hooks';
import { PermissionMatrix, storedTopologyId, type AccessKind } from '../../lib/permissions';
import { FlagCell } from './FlagCell';
import { PermissionCards, type PermissionSection } from './PermissionCards';
import { isAdminRole, FLAG_LABELS } from './usersModel';
import { keys } from '../../api/keys';

export function PermissionsTab({ groups }: { groups: GroupRow[] }) {
  const topologies = useTopologies();
  const qc = useQueryClient();
  const [topology, setTopology] = useState<string | null>(null);
  const tid = topology ?? (topologies.data ?? []).find((t) => typeof t.id === 'string')?.id ?? null;
  const rec = (topologies.data ?? []).find((t) => t.id === tid);
  const editable = groups.filter((g) => !isAdminRole(g.group_id));
  const key = String(storedTopologyId(tid ?? ''));

  const rows = useQuery({
    queryKey: keys.access.matrix(key, editable.map((g) => g.group_id).join(',')),
    enabled: tid !== null && editable.length > 0,
    queryFn: async ({ signal }) => {
      const per = await Promise.all(
        editable.map(async (g) => {
          const [t, e] = await Promise.all([
            getTopologyAccess(key, g.group_id, signal),
            getEnvironmentAccess(key, g.group_id, signal),
          ]);
          return { t: t ?? [], e: e ?? [] };
        }),
      );
      const services = (await getServiceAccess(signal)) ?? [];
      return PermissionMatrix.from([
        { kind: 'topology', rows: per.flatMap((p) => p.t) },
        { kind: 'environment', rows: per.flatMap((p) => p.e) },
        { kind: 'service', rows: services.filter((r) => String(r.topology_id) === key) },
      ]);
    },
  });
  const [m, setM] = useState<PermissionMatrix | null>(null);
  useEffect(() => setM(rows.data ?? null), [rows.data]);
  const [saving, setSaving] = useState<{ done: number; total: number } | null>(null);
  const [failures, setFailures] = useState<string[]>([]);

  async function save() {
    if (!m) return;
    const changes = m.changes();
    setFailures([]);
    setSaving({ done: 0, total: changes.length });
    const failed: string[] = [];
    for (const [i, c] of changes.entries()) {
      try {
        await saveAccess(c.kind, c.body);
      } catch (e) {
        failed.push(`${c.subject || 'Topologia'} · ${c.group}: ${errorText(e)}`);
      }
      setSaving({ done: i + 1, total: changes.length });
    }
    setSaving(null);
    setFailures(failed);
    if (!failed.length) notifyOk(`${changes.length} permiss${changes.length === 1 ? 'ão salva' : 'ões salvas'}.`);
    await qc.invalidateQueries({ queryKey: keys.access.all() });
  }

  const toggle = (kind: AccessKind, subject: string, group: string) => (i: number) =>
    m && setM(m.toggle(kind, key, subject, group, i));

  const phone = useMediaQuery('(max-width: 40em)');
  const topologyName = typeof rec?.name === 'string' && rec.name ? rec.name : String(tid ?? '');
  const sections: PermissionSection[] = [
    { kind: 'topology', title: 'Topologia', subjects: [''] },
    { kind: 'environment', title: 'Ambientes', subjects: strings(rec?.environments) },
    { kind: 'service', title: 'Serviços', subjects: strings(rec?.services) },
  ];

  const section = ({ kind, title, subjects }: PermissionSection) => (
    <>
      <Table.Tr>
        <Table.Th colSpan={editable.length + 1} bg="var(--mantine-color-default-hover)">
          {title}
          <Text span size="xs" c="dimmed" fw={400} ml="sm">
            {FLAG_LABELS[kind].map((l, i) => `${String(i + 1).padStart(2, '0')} ${l}`).join(' · ')}
          </Text>
        </Table.Th>
      </Table.Tr>
      {subjects.length === 0 && (
        <Table.Tr>
          <Table.Td colSpan={editable.length + 1}>
            <Text size="sm" c="dimmed" fs="italic">
              Nenhum item cadastrado nesta topologia.
            </Text>
          </Table.Td>
        </Table.Tr>
      )}
      {subjects.map((s) => (
        <Table.Tr key={kind + s} data-row={`${kind}:${s}`}>
          <Table.Td ff={kind === 'topology' ? undefined : 'monospace'} fz="sm">
            {kind === 'topology' ? topologyName : s}
          </Table.Td>
          {editable.map((g) => (
            <Table.Td key={g.group_id} data-group={g.group_id}>
              {m && <FlagCell m={m} kind={kind} topologyId={key} subject={s} group={g.group_id} onToggle={toggle(kind, s, g.group_id)} disabled={!!saving} />}
            </Table.Td>
          ))}
        </Table.Tr>
      ))}
    </>
  );

  return (
    <Stack>
      <Group align="flex-end">
        <TopologySelect value={tid} onChange={setTopology} w={phone ? '100%' : 320} />
        {m && m.dirty > 0 && (
          <Group gap="xs">
            <Badge color="yellow" variant="light" size="lg" tt="none">
              {m.dirty} alteraç{m.dirty === 1 ? 'ão' : 'ões'} não salva{m.dirty === 1 ? '' : 's'}
            </Badge>
            <Button variant="default" onClick={() => setM(rows.data ?? null)} disabled={!!saving}>
              Descartar
            </Button>
            <Button onClick={save} loading={!!saving}>
              Salvar permissões
            </Button>
          </Group>
        )}
      </Group>
      {saving && <Progress value={(saving.done / Math.max(1, saving.total)) * 100} animated />}
      {failures.length > 0 && (
        <Alert color="red" variant="light" icon={<IconAlert />} title="Algumas permissões não foram salvas">
          {failures.map((f) => (
            <Text key={f} size="sm">
              {f}
            </Text>
          ))}
        </Alert>
      )}
      {!tid ? (
        <EmptyState title="Nenhuma topologia">Cadastre topologias em Configuração para conceder direitos sobre elas.</EmptyState>
      ) : !editable.length ? (
        <EmptyState title="Nenhum grupo além de administradores">
          Administradores têm todos os direitos. Crie um grupo na aba Grupos para conceder direitos a outros usuários.
        </EmptyState>
      ) : rows.isError ? (
        <ErrorAlert title="Não foi possível ler as permissões" error={rows.error} onRetry={() => rows.refetch()} />
      ) : !m ? (
        <Skeleton height={200} />
      ) : phone ? (
        <PermissionCards
          m={m}
          topologyId={key}
          topologyName={topologyName}
          groups={editable}
          sections={sections}
          onToggle={(kind, s, g, i) => toggle(kind, s, g)(i)}
          disabled={!!saving}
        />
      ) : (
        <Paper withBorder radius="md">
          <Table.ScrollContainer minWidth={240 + editable.length * 150}>
            <Table verticalSpacing={4} withColumnBorders>
              <Table.Thead>
                <Table.Tr>
                  <Table.Th>Direitos 01 a 05 por grupo</Table.Th>
                  {editable.map((g) => (
                    <Table.Th key={g.group_id} ta="center">
                      {g.name}
                      <Text size="xs" c="dimmed" ff="monospace">
                        {g.group_id}
                      </Text>
                    </Table.Th>
                  ))}
                </Table.Tr>
              </Table.Thead>
              <Table.Tbody>
                {sections.map((x) => (
                  <Fragment key={x.kind}>{section(x)}</Fragment>
                ))}
              </Table.Tbody>
            </Table>
          </Table.ScrollContainer>
          <Text size="xs" c="dimmed" p="sm">
            Passe o mouse sobre cada caixa para ver o direito. Nos ambientes, o servidor verifica os direitos 01 a 04; os direitos de
            topologia e de serviço orientam o que a interface mostra. Administradores têm todos os direitos.
          </Text>
        </Paper>
      )}
    </Stack>
  );
}
