import { Stack } from '@mantine/core';
import { PageHeader, PageTabs } from '../../components/ui';
import { setHashParams, useHashParams } from '../../hooks';
import ComparePanel from './ComparePanel';
import CompilerPanel from './CompilerPanel';
import HashesPanel from './HashesPanel';

/** Repository comparison, repository hashes and the topology's compiler. */
export default function RepositoriesPage() {
  const params = useHashParams();
  return (
    <Stack gap="lg">
      <PageHeader title="Repositórios" description="Comparar objetos entre ambientes, conferir hashes do RPO e gerar o compiler" />
      <PageTabs
        value={params.get('aba') ?? 'comparar'}
        onChange={(v) => setHashParams({ aba: v })}
        tabs={[
          { value: 'comparar', label: 'Comparar repositórios', panel: <ComparePanel /> },
          { value: 'hashes', label: 'Hashes do RPO', panel: <HashesPanel /> },
          { value: 'compiler', label: 'Compiler', panel: <CompilerPanel /> },
        ]}
      />
    </Stack>
  );
}
