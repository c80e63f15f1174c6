import { lazy } from 'react';
import { Skeleton, Stack } from '@mantine/core';
import { EmptyState, PageHeader, PageTabs, QueryView, TopologySelect } from '../../components/ui';
import { setHashParams, useHashParams, useTopologies } from '../../hooks';

const SharedFoldersTab = lazy(() => import('./SharedFoldersTab'));
const ServiceLogsTab = lazy(() => import('./ServiceLogsTab'));
const ConfiguredFilesTab = lazy(() => import('./ConfiguredFilesTab'));
const CleanupTab = lazy(() => import('./CleanupTab'));

/** Files of one topology: its shared folders, its services' logs, its configured files and the clean-up. */
export default function FilesPage() {
  const params = useHashParams();
  const topologies = useTopologies();
  const first = (topologies.data ?? []).find((t) => typeof t.id === 'string')?.id ?? null;
  const tenant = params.get('tenant') ?? first;
  const rec = (topologies.data ?? []).find((t) => t.id === tenant);
  const tab = params.get('tab') ?? 'pastas';

  return (
    <Stack gap="lg">
      <PageHeader
        title="Arquivos"
        description="Pastas compartilhadas, logs dos serviços, arquivos configurados e limpeza de temporários."
        actions={
          <TopologySelect
            value={tenant}
            // Folder and path belong to the topology left behind.
            onChange={(v) => setHashParams({ tenant: v, folder: null, path: null })}
            w={260}
            label={undefined}
            aria-label="Topologia"
          />
        }
      />
      <QueryView
        query={topologies}
        errorTitle="Não foi possível carregar as topologias"
        height={240}
        empty={
          !tenant ? (
            <EmptyState title="Nenhuma topologia cadastrada">Cadastre uma topologia em Configuração para ver os arquivos dela.</EmptyState>
          ) : (
            !rec && <EmptyState title="Topologia não encontrada">A topologia “{tenant}” não existe mais. Escolha outra acima.</EmptyState>
          )
        }
      >
        {() =>
          rec && (
            <PageTabs
              key={rec.id}
              value={tab}
              onChange={(t) => setHashParams({ tab: t })}
              fallback={<Skeleton height={240} mt="md" />}
              tabs={[
                { value: 'pastas', label: 'Pastas compartilhadas', panel: <SharedFoldersTab topology={rec} /> },
                { value: 'logs', label: 'Logs dos serviços', panel: <ServiceLogsTab topology={rec} /> },
                { value: 'configurados', label: 'Arquivos configurados', panel: <ConfiguredFilesTab topology={rec} /> },
                { value: 'limpeza', label: 'Limpeza', panel: <CleanupTab topology={rec} /> },
              ]}
            />
          )
        }
      </QueryView>
    </Stack>
  );
}
