import { Stack } from '@mantine/core';
import { PageHeader, PageTabs } from '../../components/ui';
import { setHashParams, useHashParams } from '../../hooks';
import DictionaryPanel from './DictionaryPanel';
import WebAgentPanel from './WebAgentPanel';

/** Dictionary update through UPDDISTR and distribution of the web agent installers. */
export default function DictionaryPage() {
  const params = useHashParams();
  return (
    <Stack gap="lg">
      <PageHeader title="Dicionário e WebAgent" description="Atualizar o dicionário de dados e os instaladores do WebAgent" />
      <PageTabs
        value={params.get('aba') ?? 'dicionario'}
        onChange={(v) => setHashParams({ aba: v })}
        tabs={[
          { value: 'dicionario', label: 'Atualizar dicionário', panel: <DictionaryPanel /> },
          { value: 'webagent', label: 'Atualizar WebAgent', panel: <WebAgentPanel /> },
        ]}
      />
    </Stack>
  );
}
