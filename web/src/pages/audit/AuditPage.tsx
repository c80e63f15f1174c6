import { useEffect, useState } from 'react';
import { Button, Group, Stack, Text } from '@mantine/core';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { getAuditSnapshot, refreshAudit, runAudit, type AuditReport } from '../../api/endpoints';
import { keys } from '../../api/keys';
import { IconRefresh, IconShield } from '../../components/icons';
import { EmptyState, ErrorAlert, notifyError, notifyOk, PageHeader, QueryView, TopologySelect } from '../../components/ui';
import { setHashParams, useHashParams, useIsAdmin, useTopologies } from '../../hooks';
import { ReportView } from './ReportView';
import { SnapshotInfo } from './SnapshotInfo';
import { awaitingWorker } from './auditModel';

export default function AuditPage() {
  const params = useHashParams();
  const topologies = useTopologies();
  const admin = useIsAdmin();
  const qc = useQueryClient();
  const first = (topologies.data ?? []).find((t) => typeof t.id === 'string' && t.id)?.id ?? null;
  const tenant = params.get('tenant') ?? first;
  const [live, setLive] = useState<AuditReport | null>(null);

  const snapshot = useQuery({
    queryKey: keys.audit.snapshot(tenant ?? ''),
    queryFn: ({ signal }) => getAuditSnapshot(tenant!, signal),
    enabled: !!tenant,
    // The worker fills a pending snapshot in the background.
    refetchInterval: (q) => (awaitingWorker(q.state.data) ? 5000 : false),
  });
  const auditNow = useMutation({
    mutationFn: () => runAudit(tenant!),
    onSuccess: (r) => setLive(r),
  });
  const resetAudit = auditNow.reset;
  useEffect(() => {
    setLive(null);
    resetAudit();
  }, [tenant, resetAudit]);
  const refresh = useMutation({
    mutationFn: () => refreshAudit(tenant!),
    onSuccess: (r) => {
      notifyOk(r.queued ? 'Auditoria enfileirada; o instantâneo será atualizado em segundo plano.' : 'A auditoria já está na fila.');
      qc.invalidateQueries({ queryKey: keys.audit.all() });
    },
    onError: (e) => notifyError(e, 'Falha ao enfileirar a auditoria'),
  });

  const report = live ?? snapshot.data?.report ?? null;
  return (
    <Stack gap="lg">
      <PageHeader
        title="Auditoria"
        description="Doze verificações da topologia: arquivos INI, ambientes, binários, balanceadores, serviços e compilador."
        actions={
          <Group gap="xs" align="flex-end">
            <TopologySelect value={tenant} onChange={(v) => setHashParams({ tenant: v })} w={300} label={undefined} aria-label="Topologia" />
            <Button leftSection={<IconShield size={16} />} disabled={!tenant} loading={auditNow.isPending} onClick={() => auditNow.mutate()}>
              Auditar agora
            </Button>
            {admin && (
              <Button
                variant="light"
                leftSection={<IconRefresh size={16} />}
                disabled={!tenant}
                loading={refresh.isPending}
                onClick={() => refresh.mutate()}
              >
                Atualizar instantâneo
              </Button>
            )}
          </Group>
        }
      />
      {!tenant ? (
        <EmptyState title="Nenhuma topologia cadastrada">Cadastre uma topologia em Configuração para auditá-la.</EmptyState>
      ) : (
        <QueryView query={snapshot} errorTitle="Não foi possível carregar o instantâneo da auditoria" height={240}>
          {() => (
            <Stack gap="md">
              {live ? (
                <Text size="sm" c="dimmed">
                  Resultado da auditoria feita agora.{' '}
                  <Button variant="subtle" size="compact-sm" onClick={() => setLive(null)}>
                    Ver o instantâneo
                  </Button>
                </Text>
              ) : (
                snapshot.data && <SnapshotInfo snapshot={snapshot.data} />
              )}
              {auditNow.isError && <ErrorAlert title="A auditoria falhou" error={auditNow.error} />}
              {report ? (
                <ReportView report={report} />
              ) : (
                <EmptyState title="Ainda não há relatório desta topologia">
                  A auditoria roda em segundo plano e o relatório aparece aqui quando ficar pronto. Use Auditar agora para vê-lo já.
                </EmptyState>
              )}
            </Stack>
          )}
        </QueryView>
      )}
    </Stack>
  );
}
