import { Stack } from '@mantine/core';
import { PageHeader, PageTabs } from '../../components/ui';
import { setHashParams, useHashParams } from '../../hooks';
import ApplyPatchPanel from './ApplyPatchPanel';
import HistoryPanel from './HistoryPanel';
import PromotePanel from './PromotePanel';
import VersioningPanel from './VersioningPanel';

/** Promotion, patches, repository history and versioning. */
export default function ReleasePage() {
  const params = useHashParams();
  return (
    <Stack gap="lg">
      <PageHeader title="Publicação" description="Promover RPO, aplicar patches, voltar versões do repositório" />
      <PageTabs
        value={params.get('aba') ?? 'promover'}
        onChange={(v) => setHashParams({ aba: v })}
        tabs={[
          { value: 'promover', label: 'Promover', panel: <PromotePanel /> },
          { value: 'patch', label: 'Aplicar patch', panel: <ApplyPatchPanel /> },
          { value: 'historico', label: 'Histórico do repositório', panel: <HistoryPanel /> },
          { value: 'versionamento', label: 'Versionamento', panel: <VersioningPanel /> },
        ]}
      />
    </Stack>
  );
}
