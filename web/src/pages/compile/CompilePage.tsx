import { Stack } from '@mantine/core';
import { PageHeader, PageTabs } from '../../components/ui';
import { setHashParams, useHashParams, useIsAdmin } from '../../hooks';
import CompileSourcesPanel from './CompileSourcesPanel';
import GeneratePatchPanel from './GeneratePatchPanel';
import GitCompilePanel from './GitCompilePanel';
import IncludesPanel from './IncludesPanel';

/** Source compilation (uploaded or pulled from git), the compiler's includes and patch generation. */
export default function CompilePage() {
  const params = useHashParams();
  const admin = useIsAdmin();
  const tabs = [
    { value: 'fontes', label: 'Compilar fontes', panel: <CompileSourcesPanel /> },
    { value: 'git', label: 'Git', panel: <GitCompilePanel /> },
    { value: 'patch', label: 'Gerar patch', panel: <GeneratePatchPanel /> },
    ...(admin ? [{ value: 'includes', label: 'Includes', panel: <IncludesPanel /> }] : []),
  ];
  return (
    <Stack gap="lg">
      <PageHeader title="Compilação" description="Compilar fontes enviados ou do git, instalar includes e gerar patches" />
      <PageTabs value={params.get('aba') ?? 'fontes'} onChange={(v) => setHashParams({ aba: v })} tabs={tabs} />
    </Stack>
  );
}
